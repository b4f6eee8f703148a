// The native library's version, and the refusal of one older than this binding needs.
using System;

namespace Tessivo
{
    public static class TessivoLibrary
    {
        // The oldest library this binding works with: the first with the settings' fourth layout
        // (the index first, parts), the statistics' part, pauses and chapters.
        public static readonly Version OldestSupported = new Version(0, 4, 0);

        private static volatile bool supported;

        // The loaded library's version as major.minor.patch (Major, Minor, Build). Throws
        // LibraryVersionException for a library too old to tell it.
        public static Version Version
        {
            get
            {
                uint packed;
                try
                {
                    packed = NativeMethods.Tessivo_GetVersion();
                }
                catch (EntryPointNotFoundException)
                {
                    throw new LibraryVersionException(null, OldestSupported);
                }
                return new Version((int)(packed >> 16), (int)((packed >> 8) & 0xFF), (int)(packed & 0xFF));
            }
        }

        // Throws LibraryVersionException unless the library is OldestSupported or newer. Every
        // wrapper calls it before its first native call; the answer is kept once it is yes.
        public static void RequireSupported()
        {
            if (supported) return;
            Version version = Version;
            if (version < OldestSupported) throw new LibraryVersionException(version, OldestSupported);
            supported = true;
        }
    }

    // The native library is older than the binding needs. LibraryVersion is null for a library
    // older than 0.2.0, which cannot tell its version.
    [Serializable]
    public class LibraryVersionException : TessivoException
    {
        public LibraryVersionException(Version libraryVersion, Version oldestSupported)
            : base(Describe(libraryVersion, oldestSupported), "")
        {
            LibraryVersion = libraryVersion;
            OldestSupported = oldestSupported;
        }

        public Version LibraryVersion { get; private set; }
        public Version OldestSupported { get; private set; }

        private static string Describe(Version libraryVersion, Version oldestSupported)
        {
            string found = libraryVersion == null
                ? "is older than " + oldestSupported + " (it has no Tessivo_GetVersion)"
                : "is version " + libraryVersion;
            return "The Tessivo library " + found + "; this binding needs Tessivo " + oldestSupported + " or newer.";
        }
    }
}
