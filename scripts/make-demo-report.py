#!/usr/bin/python3
# Writes the demo's OpenDocument text sample (scripts/demo-samples/Report.odt):
#   python3 scripts/make-demo-report.py scripts/demo-samples/Report.odt
# The "mimetype" entry comes first and is stored, as OpenDocument requires.
import sys
import zipfile
from xml.sax.saxutils import escape

TITLE = "Quarterly report"
PARAGRAPHS = [
    "This document opens in LibreOffice Writer, which holds it while it is open: "
    "save, close: the version arrives and the lock is given back.",
    "While Writer has the document open, the Tandrel page shows the attachment locked for you, "
    "and your saves stay on this computer. When you close Writer, the Document Editor sends the "
    "last save as one new version and gives the lock back.",
    "Write below this line, save with Ctrl+S, then close Writer.",
]

NS = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
      'xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" '
      'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
      'xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" '
      'xmlns:meta="urn:oasis:names:tc:opendocument:xmlns:meta:1.0" '
      'xmlns:dc="http://purl.org/dc/elements/1.1/"')

STYLES = f"""<?xml version="1.0" encoding="UTF-8"?>
<office:document-styles {NS} office:version="1.3"><office:styles>
<style:style style:name="Standard" style:family="paragraph" style:class="text">
<style:paragraph-properties fo:margin-bottom="0.25cm"/><style:text-properties fo:font-size="12pt"/></style:style>
<style:style style:name="Heading_20_1" style:display-name="Heading 1" style:family="paragraph"
 style:parent-style-name="Standard" style:default-outline-level="1" style:class="text">
<style:paragraph-properties fo:margin-top="0.4cm" fo:margin-bottom="0.3cm"/>
<style:text-properties fo:font-size="18pt" fo:font-weight="bold"/></style:style>
</office:styles></office:document-styles>
"""

CONTENT = (f'<?xml version="1.0" encoding="UTF-8"?>\n<office:document-content {NS} office:version="1.3">'
           '<office:body><office:text>'
           f'<text:h text:style-name="Heading_20_1" text:outline-level="1">{escape(TITLE)}</text:h>'
           + "".join(f'<text:p text:style-name="Standard">{escape(p)}</text:p>' for p in PARAGRAPHS)
           + '<text:p text:style-name="Standard"/></office:text></office:body></office:document-content>\n')

META = (f'<?xml version="1.0" encoding="UTF-8"?>\n<office:document-meta {NS} office:version="1.3">'
        f'<office:meta><dc:title>{escape(TITLE)}</dc:title></office:meta></office:document-meta>\n')

MANIFEST = """<?xml version="1.0" encoding="UTF-8"?>
<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.3">
<manifest:file-entry manifest:full-path="/" manifest:version="1.3" manifest:media-type="application/vnd.oasis.opendocument.text"/>
<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>
<manifest:file-entry manifest:full-path="styles.xml" manifest:media-type="text/xml"/>
<manifest:file-entry manifest:full-path="meta.xml" manifest:media-type="text/xml"/>
</manifest:manifest>
"""


def entry(name):
    # A fixed time stamp: the same text makes the same file.
    info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
    info.compress_type = zipfile.ZIP_DEFLATED
    return info


def main(path):
    with zipfile.ZipFile(path, "w") as z:
        mimetype = zipfile.ZipInfo("mimetype", date_time=(2024, 1, 1, 0, 0, 0))
        z.writestr(mimetype, "application/vnd.oasis.opendocument.text", compress_type=zipfile.ZIP_STORED)
        z.writestr(entry("META-INF/manifest.xml"), MANIFEST)
        z.writestr(entry("styles.xml"), STYLES)
        z.writestr(entry("content.xml"), CONTENT)
        z.writestr(entry("meta.xml"), META)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "Report.odt")
