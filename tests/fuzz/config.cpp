// The bytes of "config.txt": UTF-8 decoding, the INI reader and every key's
// rule (parse_local_config, the pure part of reading the file).
//
// Input: the file's bytes.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "core/config/config.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tandril;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto parsed = parse_local_config(bytes, "config.txt");
    if (const auto* error = std::get_if<ConfigError>(&parsed)) {
        // The log entry a refused file makes is built from its own text.
        fuzz::expect(!error->message().empty(), "a refused file has a message");
    } else {
        const auto& config = std::get<LocalConfig>(parsed);
        fuzz::expect(config.max_download_mb >= 1, "the download limit is at least 1 MiB");
        if (config.open_command) {
            bool has_path = false;
            for (const auto& word : *config.open_command)
                has_path = has_path || word.find("{path}") != std::string::npos;
            fuzz::expect(has_path, "the open command names {path}");
        }
    }
    return 0;
}
