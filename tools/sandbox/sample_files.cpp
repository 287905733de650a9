/*
 * Builds three small documents in memory and stores them when the storage is empty. One Text per
 * document feeds a writer for its format: plain text, or a minimal ZIP package whose parts refer
 * to one another by name. add_samples_if_empty is the step that touches the storage; the rest just
 * produces strings.
 */
#include "sample_files.h"

#include <string_view>

#include "util.h"
#include "zip_writer.h"

namespace tandril::sandbox {

namespace {

// What each sample says: a title and its paragraphs, the same in all three.
struct Text {
    // Kept without any markup: plain_text writes it as it is, while odt and docx escape it before
    // placing it in XML.
    const char* title;
    std::vector<const char*> paragraphs;
};

const Text kNote{
    "Welcome to the Tandril sandbox",
    {"This note lives on the sandbox's file server. Press \"Edit\" on its row in the demo page: "
     "the agent downloads it, opens it in your text editor and locks it on the server.",
     "Change a line and save. Every save goes back to the server as a new version, and the page "
     "marks the row as modified.",
     "Close the editor when you are done: the agent releases the lock and cleans up."}};

const Text kLetter{
    "A letter to edit in LibreOffice Writer",
    {"Dear reader,",
     "this document opens in LibreOffice Writer (or whatever your desktop uses for OpenDocument "
     "text). Add a sentence, save with Ctrl+S, and keep the document open: the agent sends each "
     "save to the server while the file stays locked for you.",
     "When you close Writer, the lock is released and the local copy is removed."}};

const Text kReport{
    "A report to edit in Word",
    {"This is a Word document (.docx). It opens in Microsoft Word, or in LibreOffice Writer on a "
     "Linux desktop.",
     "Edit it and save it in the same format: the demo page then shows its new version."}};

// Title and paragraphs are each followed by a blank line. The final pop_back drops one of the two
// closing newlines, so a title "T" with a paragraph "a" gives "T\n\na\n".
std::string plain_text(const Text& text) {
    std::string out = std::string(text.title) + "\n\n";
    for (const char* p : text.paragraphs) out += std::string(p) + "\n\n";
    out.pop_back();
    return out;
}

// An OpenDocument text: "mimetype" first and stored, the manifest, and the
// content with one automatic style for the title.
std::string odt(const Text& text) {
    // The style name must equal the one declared under automatic-styles in content.xml below. The
    // package has no styles.xml that could supply it.
    std::string body =
        "<text:p text:style-name=\"Title\">" + markup_escape(text.title) + "</text:p>";
    for (const char* p : text.paragraphs) body += "<text:p>" + markup_escape(p) + "</text:p>";
    ZipWriter zip;
    // OpenDocument readers can recognise the type from the bytes at a fixed offset near the start
    // of the archive, which works only while this entry comes first and is uncompressed. The value
    // has no trailing newline.
    zip.add("mimetype", "application/vnd.oasis.opendocument.text");
    // The media type of "/" repeats the mimetype entry and has to change with it. A part added to
    // the package needs its own file-entry here.
    zip.add("META-INF/manifest.xml",
            R"(<?xml version="1.0" encoding="UTF-8"?>
<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.2">
 <manifest:file-entry manifest:full-path="/" manifest:version="1.2" manifest:media-type="application/vnd.oasis.opendocument.text"/>
 <manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>
</manifest:manifest>
)");
    // The raw string stops inside office:text, so the body goes in as finished markup and the
    // closing tags follow it.
    zip.add("content.xml",
            R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" office:version="1.2">
<office:automatic-styles><style:style style:name="Title" style:family="paragraph"><style:text-properties fo:font-size="18pt" fo:font-weight="bold"/></style:style></office:automatic-styles>
<office:body><office:text>)" +
                body + "</office:text></office:body></office:document-content>\n");
    return zip.finish();
}

// A WordprocessingML document: the content types, the package relationship
// to the main part, and the main part.
std::string docx(const Text& text) {
    // w:sz counts half points, so 36 is 18pt, the size of the title in the OpenDocument sample.
    // The formatting sits on the run itself because the package carries no styles part.
    std::string body = "<w:p><w:r><w:rPr><w:b/><w:sz w:val=\"36\"/></w:rPr><w:t>" +
                       markup_escape(text.title) + "</w:t></w:r></w:p>";
    // Without xml:space="preserve" a reader may drop spaces at the start or end of the text.
    for (const char* p : text.paragraphs)
        body += "<w:p><w:r><w:t xml:space=\"preserve\">" + markup_escape(p) + "</w:t></w:r></w:p>";
    ZipWriter zip;
    // The extension defaults cover the .rels part and plain XML. The Override gives the main
    // document its specific type, without which it would count as generic XML.
    zip.add("[Content_Types].xml",
            R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>
)");
    // A reader starts from this part to find the main document. Target is relative to the package
    // root and must agree with the entry name "word/document.xml" used below and with the PartName
    // above.
    zip.add("_rels/.rels",
            R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>
)");
    // The section properties have to be the last child of w:body. Left empty, they leave the page
    // layout to the application's defaults.
    zip.add("word/document.xml",
            R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)" +
                body + "<w:sectPr/></w:body></w:document>\n");
    return zip.finish();
}

}  // namespace

std::vector<SampleFile> sample_files() {
    // A std::string is needed on the left, since two C string pointers cannot be joined with +.
    const std::string folder = kSampleFolder;
    return {{folder + "Welcome.txt", plain_text(kNote)},
            {folder + "Letter.odt", odt(kLetter)},
            {folder + "Report.docx", docx(kReport)}};
}

// The result counts successful creations, so it can be below three when a path was already taken.
size_t add_samples_if_empty(Storage& storage) {
    if (!storage.empty()) return 0;
    size_t added = 0;
    for (const auto& sample : sample_files()) {
        // Only a file with no version at all is created, so even a file that
        // appeared meanwhile is never overwritten.
        if (storage.create(sample.path, sample.content)) ++added;
    }
    return added;
}

}  // namespace tandril::sandbox
