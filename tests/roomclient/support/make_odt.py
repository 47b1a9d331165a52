#!/usr/bin/env python3
"""Writes a text document (.odt) of N pages, each with its own heading and a few lines.

usage: make_odt.py out.odt PAGES
"""
import sys
import zipfile

MANIFEST = """<?xml version="1.0" encoding="UTF-8"?>
<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.2">
 <manifest:file-entry manifest:full-path="/" manifest:media-type="application/vnd.oasis.opendocument.text"/>
 <manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>
</manifest:manifest>
"""

HEAD = """<?xml version="1.0" encoding="UTF-8"?>
<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" office:version="1.2">
 <office:automatic-styles>
  <style:style style:name="NewPage" style:family="paragraph">
   <style:paragraph-properties fo:break-before="page"/>
   <style:text-properties fo:font-size="28pt"/>
  </style:style>
 </office:automatic-styles>
 <office:body><office:text>
"""

TAIL = """ </office:text></office:body>
</office:document-content>
"""


def main():
    out, pages = sys.argv[1], int(sys.argv[2])
    body = []
    for n in range(1, pages + 1):
        body.append('<text:p text:style-name="NewPage">Page %d of %d</text:p>' % (n, pages))
        for line in range(1, 6):
            body.append("<text:p>Line %d of page %d: the quick brown fox jumps over the lazy dog."
                        " 文档共享测试 %d</text:p>" % (line, n, line))
    with zipfile.ZipFile(out, "w") as z:
        # The media type comes first and uncompressed, as readers expect.
        z.writestr(zipfile.ZipInfo("mimetype"), "application/vnd.oasis.opendocument.text",
                   compress_type=zipfile.ZIP_STORED)
        z.writestr("META-INF/manifest.xml", MANIFEST, compress_type=zipfile.ZIP_DEFLATED)
        z.writestr("content.xml", HEAD + "\n".join(body) + TAIL,
                   compress_type=zipfile.ZIP_DEFLATED)


main()
