"""Writes the office documents that the conversion tests print, with LibreOffice itself.

    python3 OfficeFixtures.py SOFFICE FOLDER MARKER PASSWORD

In FOLDER: "letter.docx" (three pages, "Letter page N" on page N), "five.docx" (five pages, "Five
page N"), "sheets.xlsx" (three sheets of one printed page each, "Sheet page N"),
"letter-locked.docx" and "sheets-locked.xlsx" (the same, encrypted with PASSWORD), "macro.odt" (a
text whose load event runs a Basic macro that writes MARKER). The macro is tried once, opened as
a user opens it with macros allowed, so that a test that finds no MARKER after a conversion knows
the document would have written it; MARKER is removed again before the end.
Uses the program's own start of the office program (src/printing/documents/OfficeConvert.py).
"""

import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "printing", "documents"))

import uno  # noqa: E402
import OfficeConvert  # noqa: E402
from OfficeConvert import properties  # noqa: E402
from com.sun.star.beans import NamedValue  # noqa: E402

PAGE_BREAK_BEFORE = 4  # com.sun.star.style.BreakType.PAGE_BEFORE
ALWAYS_EXECUTE_NO_WARN = 4


def url(path):
    return uno.systemPathToFileUrl(path)


def encryption(password):
    """What the office's own save-with-password dialog hands an OOXML filter (the standard
    encryption: this version's agile encryption fails to write)."""
    values = []
    for name, value in (("OOXPassword", password), ("CryptoType", "Standard")):
        item = NamedValue()
        item.Name = name
        item.Value = value
        values.append(item)
    return uno.Any("[]com.sun.star.beans.NamedValue", tuple(values))


def new_document(desktop, kind):
    return desktop.loadComponentFromURL("private:factory/" + kind, "_blank", 0, properties(Hidden=True))


def write_text(desktop, path, label, pages, password=None):
    """A text document of pages pages, "<label> page N" on page N; encrypted with password."""
    doc = new_document(desktop, "swriter")
    text = doc.Text
    for n in range(1, pages + 1):
        cursor = text.createTextCursorByRange(text.End)
        if n > 1:
            text.insertControlCharacter(cursor, 0, False)  # PARAGRAPH_BREAK
            cursor = text.createTextCursorByRange(text.End)
            cursor.BreakType = PAGE_BREAK_BEFORE
        text.insertString(cursor, "%s page %d" % (label, n), False)
    doc.storeToURL(url(path), properties(FilterName="MS Word 2007 XML"))
    if password:
        locked = path.replace(".docx", "-locked.docx")
        doc.storeToURL(url(locked), properties(FilterName="MS Word 2007 XML", EncryptionData=encryption(password)))
    doc.close(True)


def write_sheets(desktop, folder, password):
    doc = new_document(desktop, "scalc")
    sheets = doc.Sheets
    while sheets.Count < 3:
        sheets.insertNewByName("Sheet%d" % (sheets.Count + 1), sheets.Count)
    for n in range(3):
        sheets.getByIndex(n).getCellByPosition(0, 0).String = "Sheet page %d" % (n + 1)
    doc.storeToURL(url(os.path.join(folder, "sheets.xlsx")), properties(FilterName="Calc MS Excel 2007 XML"))
    doc.storeToURL(url(os.path.join(folder, "sheets-locked.xlsx")),
                   properties(FilterName="Calc MS Excel 2007 XML", EncryptionData=encryption(password)))
    doc.close(True)


def write_macro(desktop, folder, marker):
    doc = new_document(desktop, "swriter")
    doc.Text.insertString(doc.Text.End, "A text with a load macro", False)
    libraries = doc.BasicLibraries
    if not libraries.hasByName("Standard"):
        libraries.createLibrary("Standard")
    library = libraries.getByName("Standard")
    code = ('Sub WriteMarker\n'
            '  Open "%s" For Output As #1\n'
            '  Print #1, "the macro ran"\n'
            '  Close #1\n'
            'End Sub\n') % marker
    library.insertByName("Loader", code)
    binding = properties(EventType="Script",
                         Script="vnd.sun.star.script:Standard.Loader.WriteMarker?language=Basic&location=document")
    uno.invoke(doc.Events, "replaceByName", ("OnLoad", uno.Any("[]com.sun.star.beans.PropertyValue", binding)))
    path = os.path.join(folder, "macro.odt")
    doc.storeToURL(url(path), properties(FilterName="writer8"))
    doc.close(True)
    return path


def check_macro_runs(desktop, path, marker):
    """Opens the macro document shown, as a user opens it, with macros allowed: the marker must
    appear. (The conversion's hidden load fires no load event at all; the fixture shows that the
    document carries a live macro, the conversion that none of it runs.)"""
    doc = desktop.loadComponentFromURL(url(path), "_blank", 0, properties(
        MacroExecutionMode=ALWAYS_EXECUTE_NO_WARN))
    deadline = time.monotonic() + 20
    while not os.path.exists(marker) and time.monotonic() < deadline:
        time.sleep(0.05)
    doc.close(True)
    if not os.path.exists(marker):
        raise RuntimeError("the load macro of the fixture did not run even with macros allowed")
    os.remove(marker)


def main(argv):
    soffice, folder, marker, password = argv[1:5]
    with tempfile.TemporaryDirectory() as profile:
        process, pipe = OfficeConvert.start_office(soffice, url(profile))
        desktop = None
        try:
            desktop = OfficeConvert.connect(process, pipe)
            write_text(desktop, os.path.join(folder, "letter.docx"), "Letter", 3, password)
            write_text(desktop, os.path.join(folder, "five.docx"), "Five", 5)
            write_sheets(desktop, folder, password)
            check_macro_runs(desktop, write_macro(desktop, folder, marker), marker)
        finally:
            OfficeConvert.stop_office(desktop, process, pipe)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
