#pragma once
// Documents to try the agent on: a text note, a LibreOffice Writer document
// and a Word document, made at start (the two documents are ZIP packages
// written by ZipWriter) for a sandbox whose store is still empty.

#include <string>
#include <vector>

#include "storage.h"

namespace tandril::sandbox {

struct SampleFile {
    std::string path;  // cloud path
    std::string content;
};

// The folder the samples go to.
inline constexpr const char* kSampleFolder = "/Samples/";

std::vector<SampleFile> sample_files();

// Stores the samples when the store holds no file at all; a store that
// holds anything (a user's file, or the samples of an earlier start, edited
// or not) is left exactly as it is. Returns how many files were stored.
size_t add_samples_if_empty(Storage& storage);

}  // namespace tandril::sandbox
