// tessivo-demo: a host program that renders an animated test pattern and a tone, as a game or a
// simulator would, and records them through the library's exported functions.
#include <cstdio>
#include <string>
#include <vector>

#include "options.h"
#include "recording.h"
#include "streaming.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const demo::ParsedOptions parsed = demo::ParseOptions(arguments);
    switch (parsed.outcome) {
        case demo::ParsedOptions::Outcome::ShowHelp:
            std::fputs(demo::UsageText().c_str(), stdout);
            return 0;
        case demo::ParsedOptions::Outcome::Invalid:
            std::fprintf(stderr, "tessivo-demo: %s\nTry 'tessivo-demo --help'.\n",
                         parsed.error.c_str());
            return 2;
        case demo::ParsedOptions::Outcome::Run:
            break;
    }
    if (!parsed.options.rtmpAddress.empty()) return demo::RunStreaming(parsed.options);
    return demo::RunRecording(parsed.options);
}
