#pragma once
// Names and sizes of the local file safety rules (temporary files, the
// failed-uploads folder, the information file). The checksum sizes of this
// group (CHECKSUM_BUFFER_SIZE, DEFAULT_DIGEST) live with the checksum code in
// core/checksum.h.

#include <cstddef>
#include <cstdint>

#include "core/files/checksum.h"

namespace tandril::path_const {

// Searched, ignoring case, in a file's base name; a match anywhere makes the
// file temporary (application lock files, partial downloads, OS metadata and
// the agent's own upload copy). One branch per kind of leftover, in order.
inline constexpr const char* RE_FILTERED_FILES_PATTERN =
    R"(^\.[_~])"
    R"(|word work file)"
    R"(|\.(\$\$\$|_attribs_|_rights_|_brl_|part|tmp|dwl[12]?|ac\$|sv\$|sas\.b[0-9]{2}|rdg\.(new|old))$)"
    R"(|\.\w+\.partial$)"
    R"(|\.(op|cr|)download$)"
    R"(|(-spotlight|~)$)"
    R"(|^\..*\.icloud$)"
    R"(|^~.*\.idlk$)"
    R"(|^~\$.*\.(docx?|pptx?|xls(?:m|x))(\s\(deleted\))?$)"
    R"(|^aa[a-z]{1}[0-9]{5}$)"
    R"(|^atmp[0-9]{4}$)"
    R"(|~\.)"
    R"(|^\.(ds_store|metadata_never_index)$)"
    R"(|^(thumbs.db|powerpoint temp|desktop.ini|[0-9A-F]{8}|icon\r)$)"
    R"(|^\.fuse_hidden)"
    R"(|^__td_upload_copy$)";

inline constexpr const char* UPLOAD_COPY_FILENAME = "__td_upload_copy";

// Windows: FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY.
inline constexpr std::uint32_t TEMP_ATTRIBUTE_MASK = 0x4 | 0x2 | 0x100;

// Under the user's home folder.
inline constexpr const char* DESKTOP_FOLDER_NAME = "Desktop";
inline constexpr const char* FAILED_UPLOADS_FOLDER_NAME = "Brolda Tandril Failed Uploads";

inline constexpr const char* README_FILENAME = "README.txt";
inline constexpr const char* ALT_README_FILENAME = "README_BROLDA.txt";

// How long a scan of the files held open stays valid (seconds).
inline constexpr double OPEN_FILES_RELOAD_TIMEOUT = 10;

}  // namespace tandril::path_const
