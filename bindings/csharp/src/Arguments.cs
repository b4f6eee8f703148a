// Checks of host arguments, made before any native call.
using System;

namespace Tessivo
{
    internal static class Arguments
    {
        // A path, address or program name as the library reads it; none of them may be empty.
        internal static byte[] Text(string value, string name)
        {
            if (value == null) throw new ArgumentNullException(name);
            if (value.Length == 0) throw new ArgumentException("The value cannot be empty.", name);
            return NativeMethods.Utf8(value);
        }

        // A text that may be left out: null or empty pass the library's "no value".
        internal static byte[] OptionalText(string value)
        {
            return NativeMethods.Utf8(value ?? "");
        }

        internal static void Positive(int value, string name)
        {
            if (value <= 0) throw new ArgumentOutOfRangeException(name, value, "The value must be positive.");
        }

        // 0 means "not given" wherever the library takes a rate.
        internal static void NotNegative(int value, string name)
        {
            if (value < 0) throw new ArgumentOutOfRangeException(name, value, "The value cannot be negative.");
        }

        internal static void Exactly(long length, long expected, string what, string name)
        {
            if (length != expected)
                throw new ArgumentException(
                    "A " + what + " must be exactly " + expected + " bytes; this one has " + length + ".", name);
        }
    }
}
