"""Checks that a file is a well-formed office package, with Python's own ZIP
and XML readers (independent of the sandbox's writer).

office_package.py odt|docx FILE -> exit 0 when valid, else a message and 1.
"""
import sys
import zipfile
import xml.etree.ElementTree as ET

ODT_MIME = b"application/vnd.oasis.opendocument.text"
REL_NS = "{http://schemas.openxmlformats.org/package/2006/relationships}"


def fail(message):
    print("office_package: " + message)
    sys.exit(1)


def check(kind, path):
    with zipfile.ZipFile(path) as z:
        bad = z.testzip()
        if bad is not None:
            fail("CRC mismatch in " + bad)
        names = z.namelist()
        xml = {}
        for name in names:
            if name.endswith(".xml") or name.endswith(".rels"):
                try:
                    xml[name] = ET.fromstring(z.read(name))
                except ET.ParseError as e:
                    fail(name + " is not well-formed XML: " + str(e))
        if kind == "odt":
            first = z.infolist()[0]
            if first.filename != "mimetype" or first.compress_type != zipfile.ZIP_STORED:
                fail("an OpenDocument file starts with a stored 'mimetype' entry")
            if first.extra:
                fail("the 'mimetype' entry has an extra field")
            if z.read("mimetype") != ODT_MIME:
                fail("wrong mimetype: %r" % z.read("mimetype"))
            for needed in ("META-INF/manifest.xml", "content.xml"):
                if needed not in xml:
                    fail("missing " + needed)
            text = "".join(xml["content.xml"].itertext())
        else:
            for needed in ("[Content_Types].xml", "_rels/.rels"):
                if needed not in xml:
                    fail("missing " + needed)
            targets = [r.get("Target") for r in xml["_rels/.rels"].iter(REL_NS + "Relationship")]
            if not targets or any(t.lstrip("/") not in xml for t in targets):
                fail("the package relationships point at missing parts: %r" % targets)
            text = "".join(xml[targets[0].lstrip("/")].itertext())
        if not text.strip():
            fail("the document has no text")


if __name__ == "__main__":
    check(sys.argv[1], sys.argv[2])
