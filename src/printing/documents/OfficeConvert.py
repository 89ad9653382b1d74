"""Converts one office document to PDF through LibreOffice's UNO interface.

    python3 -I OfficeConvert.py SOFFICE PROFILE_URL SOURCE PDF

The program writes this script into the private folder of each conversion and runs it with an
argument list. SOFFICE is the office program, PROFILE_URL the file:// URL of a fresh profile
folder, SOURCE the document and PDF the file to write. The document's password, if any, comes on
standard input (everything up to its end), never on the command line.

The office program runs headless with the fresh profile and listens on a pipe of a random name;
the document is loaded hidden (a spreadsheet shown in a headless office brings it down),
read-only, with macro execution off and links not updated, then stored as PDF with the export
filter of its kind. The profile that the program makes disables macros as well.

Exit status: 0 the PDF was written; 2 the document could not be loaded or converted (damaged,
not an office document, wrong or missing password), the reason on standard error; 3 the office
program could not be started or reached, the reason on standard error.
"""

import os
import secrets
import stat
import subprocess
import sys
import time

import uno
from com.sun.star.beans import PropertyValue

LOAD_FAILED = 2
OFFICE_UNAVAILABLE = 3

# com.sun.star.document.MacroExecMode.NEVER_EXECUTE and UpdateDocMode.NO_UPDATE
NEVER_EXECUTE = 0
NO_UPDATE = 0

EXPORT_FILTERS = (
    ("com.sun.star.sheet.SpreadsheetDocument", "calc_pdf_Export"),
    ("com.sun.star.presentation.PresentationDocument", "impress_pdf_Export"),
    ("com.sun.star.drawing.DrawingDocument", "draw_pdf_Export"),
    ("com.sun.star.text.TextDocument", "writer_pdf_Export"),
)


class Unavailable(Exception):
    pass


def properties(**values):
    result = []
    for name, value in values.items():
        prop = PropertyValue()
        prop.Name = name
        prop.Value = value
        result.append(prop)
    return tuple(result)


def start_office(soffice, profile_url):
    """Starts the office program on a pipe of its own; returns (process, pipe name)."""
    pipe = "pb" + secrets.token_hex(16)
    args = [soffice, "-env:UserInstallation=" + profile_url, "--headless", "--invisible",
            "--norestore", "--nolockcheck", "--nologo", "--nodefault",
            "--accept=pipe,name=" + pipe + ";urp;"]
    try:
        process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
    except OSError as e:
        raise Unavailable("cannot start " + soffice + ": " + e.strerror)
    return process, pipe


def connect(process, pipe):
    """The office's desktop, once the program answers on its pipe."""
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext(
        "com.sun.star.bridge.UnoUrlResolver", local)
    url = "uno:pipe,name=" + pipe + ";urp;StarOffice.ComponentContext"
    while True:
        try:
            context = resolver.resolve(url)
            break
        except Exception:
            if process.poll() is not None:
                raise Unavailable("the office program ended before it answered (exit status "
                                  + str(process.returncode) + ")")
            time.sleep(0.02)
    return context.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", context)


def stop_office(desktop, process, pipe):
    """Asks the office to quit and waits for it; after 10 s it is killed (the program that runs
    this helper also ends the helper's whole process group). The pipe's socket is removed: the
    office leaves it behind when it does not quit cleanly."""
    try:
        if desktop is not None:
            desktop.terminate()
    except Exception:
        pass  # the bridge goes down with the program
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    socket = "/tmp/OSL_PIPE_%d_%s" % (os.getuid(), pipe)
    try:
        info = os.lstat(socket)
        if stat.S_ISSOCK(info.st_mode) and info.st_uid == os.getuid():
            os.unlink(socket)
    except OSError:
        pass


def export_filter(document):
    for service, name in EXPORT_FILTERS:
        if document.supportsService(service):
            return name
    return None


def convert(desktop, source, pdf, password):
    load = dict(Hidden=True, ReadOnly=True, MacroExecutionMode=NEVER_EXECUTE,
                UpdateDocMode=NO_UPDATE)
    if password:
        load["Password"] = password
    try:
        document = desktop.loadComponentFromURL(uno.systemPathToFileUrl(source), "_blank", 0,
                                                properties(**load))
    except Exception as e:
        return "the document could not be loaded (" + type(e).__name__ + ")"
    if document is None:
        return "the document could not be loaded"
    try:
        name = export_filter(document)
        if name is None:
            return "the document is of no kind that prints"
        document.storeToURL(uno.systemPathToFileUrl(pdf), properties(FilterName=name))
    except Exception as e:
        return "the document could not be converted (" + type(e).__name__ + ")"
    finally:
        try:
            document.close(True)
        except Exception:
            pass
    if not os.path.isfile(pdf) or os.path.getsize(pdf) == 0:
        return "the conversion wrote nothing"
    return None


def main(argv):
    if len(argv) != 5:
        sys.stderr.write("usage: OfficeConvert.py SOFFICE PROFILE_URL SOURCE PDF\n")
        return LOAD_FAILED
    soffice, profile_url, source, pdf = argv[1:]
    password = sys.stdin.read()
    process = None
    desktop = None
    try:
        process, pipe = start_office(soffice, profile_url)
        desktop = connect(process, pipe)
        failure = convert(desktop, source, pdf, password)
    except Unavailable as e:
        sys.stderr.write(str(e) + "\n")
        return OFFICE_UNAVAILABLE
    finally:
        if process is not None:
            stop_office(desktop, process, pipe)
    if failure:
        sys.stderr.write(failure + "\n")
        return LOAD_FAILED
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
