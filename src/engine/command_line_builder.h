// The one way the library writes an FFmpeg command line: the program, the library's own option
// text as it stands, host strings as single quoted arguments, and the output last.
#pragma once

#include <string>
#include <string_view>

namespace tessivo {

class CommandLineBuilder {
public:
    // Starts the line with the program, quoted.
    explicit CommandLineBuilder(std::string_view executablePath);

    // Appends the library's own option text as it stands, spaces included. Never a host string.
    CommandLineBuilder& Options(std::string_view text);

    // Appends `option` (such as " -i "), then the host string as one quoted argument.
    CommandLineBuilder& Path(std::string_view option, std::string_view path);

    // Appends a space and the output as the final argument. FFmpeg reads any argument that starts
    // with '-' as an option, so such an output is preceded by "--", after which FFmpeg takes the
    // next argument as a file name whatever it looks like; "-" alone already is one. The builder
    // is spent afterwards.
    std::string FinishWithOutput(std::string_view outputPath);

private:
    std::string line_;
};

// The flip rule of every video filter the library writes: "vflip" when flipping vertically, else
// "hflip" when flipping horizontally, else nothing.
std::string_view FlipFilter(bool flipVertical, bool flipHorizontal);

}  // namespace tessivo
