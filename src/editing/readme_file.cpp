#include "editing/readme_file.h"

#include <system_error>

#include "core/files/file_stream.h"
#include "editing/path_const.h"
#include "editing/unicode_text.h"

namespace tandril {

namespace {
constexpr std::string_view kFirstLine =
    "Use following information to manually upload file to Brolda in case of any error:";
}

std::string readme_content(const ReadmeFacts& facts) {
    std::string out;
    out.append(kFirstLine).append("\n\n");
    out.append("LOCAL FILE PATH: ").append(facts.local_path).append("\n");
    out.append("BROLDA FILE PATH: ").append(facts.cfs_path).append("\n");
    out.append("USER NAME: ").append(facts.user_name).append("\n");
    out.append("DOMAIN NAME: ").append(facts.domain).append("\n");
    return out;
}

// Compared in canonical form: where the file system ignores case and
// normalisation, an edited "readme.txt" is the same file as "README.txt",
// and writing the information file under that name would truncate the
// user's document (which the monitor would then upload as a new version).
std::string readme_file_name(const std::string& edited_file_name) {
    return same_canonical_name(edited_file_name, path_const::README_FILENAME)
               ? path_const::ALT_README_FILENAME
               : path_const::README_FILENAME;
}

std::filesystem::path create_readme(const std::filesystem::path& folder,
                                    const std::string& edited_file_name, const ReadmeFacts& facts) {
    const auto path = folder / readme_file_name(edited_file_name);
    const std::string content = readme_content(facts);
    OutputFileStream out(path);
    if (out) out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    if (!out)
        throw std::filesystem::filesystem_error("Cannot write information file", path,
                                                std::make_error_code(std::errc::io_error));
    return path;
}

bool is_agent_readme(const std::filesystem::path& path) {
    InputFileStream in(path);
    std::string head(kFirstLine.size(), '\0');
    if (!in.read(head.data(), static_cast<std::streamsize>(head.size()))) return false;
    return head == kFirstLine;
}

}  // namespace tandril
