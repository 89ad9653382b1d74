// Black-box tests of the built program: each test runs its own copy in a private sandbox.

#include "LoopbackSocket.h"
#include "PrivateCups.h"
#include "ProgramFixture.h"
#include "ProgramSandbox.h"
#include "ScanJobReplies.h"
#include "TestFiles.h"
#include "TestImages.h"
#include "TestWsClient.h"
#include "certificates/CertificateDefaults.h"
#include "certificates/Certificates.h"
#include "core/AppUtils.h"
#include "core/Base64.h"
#include "core/Branding.h"
#include "platform/linux/Process.h"
#include "printing/info/AppTypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace pb;
using namespace pb::test;

namespace {

// The first instance stays up through both further runs, and the sandbox's record of questions is
// read last, so it covers all three processes. An exit status of 200 marks a refused second
// instance; the empty record shows that it went away without opening a box.
TEST_F(ProgramTest, SecondInstanceExitsWith200AndShowsNothing)
{
    sandbox.Start();
    ASSERT_TRUE(sandbox.WaitUntilServing());
    const auto second = sandbox.Run({});
    EXPECT_EQ(second.exitStatus, 200);
    const auto versionWhileRunning = sandbox.Run({ "-v" });
    EXPECT_EQ(versionWhileRunning.exitStatus, 200) << "the single-instance rule comes before the version box";
    EXPECT_TRUE(sandbox.Asked().empty());
}

// With `-c` the run ends with 0 although an instance is already serving, unlike the plain and `-v`
// starts, which are refused with 200.
TEST_F(ProgramTest, ReinstallWhileAnInstanceRunsInstallsTheCertificates)
{
    sandbox.Start();
    ASSERT_TRUE(sandbox.WaitUntilServing());
    const std::string nssdb = sandbox.Home() + "/.pki/nssdb";
    // The first start may already have put the CA here. Removing the whole folder makes the
    // listing below prove that the `-c` run wrote it.
    std::filesystem::remove_all(nssdb);
    const auto result = sandbox.Run({ "-c" });
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    // In certutil's listing `C,,` is the trust column: a CA trusted for TLS servers, with no trust
    // for mail or code signing. Finding it shows that the CA is trusted, not merely stored.
    const auto listed = RunProcess({ "certutil", "-L", "-d", "sql:" + nssdb });
    EXPECT_NE(listed.output.find("C,,"), std::string::npos) << listed.output;
}

TEST_F(ProgramTest, AStartPutsACaMissingFromTheUsersDatabaseBack)
{
    sandbox.Start();
    ASSERT_TRUE(sandbox.WaitUntilServing());
    // The first instance must be gone before the next start, which would otherwise be refused with
    // 200 and leave the database missing.
    sandbox.Signal(SIGTERM);
    ASSERT_EQ(sandbox.WaitForExit(), 0);
    // As after a renewal: the browser database does not hold the CA in use.
    const std::string nssdb = sandbox.Home() + "/.pki/nssdb";
    // The folder goes, not just the entry, so the second start has to create the database as well
    // as add the CA.
    std::filesystem::remove_all(nssdb);
    sandbox.Start();
    ASSERT_TRUE(sandbox.WaitUntilServing());
    const auto listed = RunProcess({ "certutil", "-L", "-d", "sql:" + nssdb });
    EXPECT_NE(listed.output.find("C,,"), std::string::npos) << listed.output;
}

TEST_F(ProgramTest, TheFirstStartPutsTheCaIntoThePrivateSystemStoreWithoutElevation)
{
    // SetUp's start found no vault: it made one and installed the CA, as this user, whoever that
    // is, with no elevated run (none could succeed here).
    const std::string ca = ReadText(sandbox.CaFile());
    // This check gives the ones below their meaning: an empty `ca` would be found at position 0 of
    // any text, so the bundle check would pass on nothing.
    ASSERT_NE(ca.find("BEGIN CERTIFICATE"), std::string::npos);
    const std::string local
        = sandbox.SystemRoot() + "/usr/local/share/ca-certificates/" + LowerAscii(Branding().internalName) + "-ca.crt";
    // The program's own file must equal the CA exactly, while the bundle is searched for it, since
    // a bundle can hold other certificates too.
    EXPECT_EQ(ReadText(local), ca);
    EXPECT_NE(ReadText(sandbox.SystemRoot() + "/etc/ssl/certs/ca-certificates.crt").find(ca), std::string::npos);
    // As root the start is elevated: it installed from the system-wide copy it wrote itself.
    if (::geteuid() == 0) {
        EXPECT_EQ(ReadText(GetSystemCACertFilePath(sandbox.SystemRoot())), ca);
    }
}

TEST_F(ProgramTest, PortFromTheCommandLineIsServedAndCanBeDeleted)
{
    // SetUp has already run the program with `--Port=`, so the value must be in the settings
    // before any instance serves. The file keeps it in quotes, as in `Port="1234"`.
    EXPECT_NE(sandbox.ReadDataFile(SettingsFile()).find("Port=\"" + std::to_string(sandbox.Port()) + "\""),
        std::string::npos);
    sandbox.Start();
    ASSERT_TRUE(sandbox.WaitUntilServing());
    EXPECT_EQ(sandbox.TrayCaption("srvStatusMenu"), "WebSocket server running on " + std::to_string(sandbox.Port()));
    sandbox.Signal(SIGTERM);
    EXPECT_EQ(sandbox.WaitForExit(), 0) << "the end of the session is a normal end, not a refused instance's 200";

    EXPECT_EQ(sandbox.Run({ "--Port=DELETE" }).exitStatus, 0);
    // The search is for the bare key, so an entry left behind with an empty value, or with the
    // word DELETE as its value, would fail here as well.
    EXPECT_EQ(sandbox.ReadDataFile(SettingsFile()).find("Port="), std::string::npos);
}

TEST_F(ProgramTest, VerboseReportNeverShowsTheProxyPassword)
{
    // Two settings and the report are asked for in one run, with the password first. The report
    // lists the host first, so its order is not that of the command line.
    const auto result = sandbox.Run({ "--ProxyPass=secret", "--ProxyHost=proxy.example", "--verbose" });
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    const auto asked = sandbox.Asked();
    ASSERT_EQ(asked.size(), 1u);
    // The password's key stays in the report with nothing after the equals sign: the user sees
    // that it was updated, but not its value.
    EXPECT_EQ(asked[0]["text"], "Configurations updated: \r\n\r\nProxyHost=proxy.example\r\nProxyPass=\r\n");
    // The clear text must be absent from the settings file too. How the password is stored there
    // is not checked.
    EXPECT_EQ(sandbox.ReadDataFile(SettingsFile()).find("secret"), std::string::npos);
}

TEST_F(ProgramTest, RememberedBlockRefusesTheNextConnectionWithoutAQuestion)
{
    // The script answers the site question with a block that is to be remembered, which is what
    // lets the second round below go without a question.
    sandbox.SetScript({ { "sites", Json::array({ Json { { "allowed", false }, { "remember", true } } }) } });
    sandbox.Start();
    ASSERT_TRUE(sandbox.WaitUntilServing());
    // Round 0 is decided by the scripted answer, round 1 by the entry that answer left in the
    // block list. Both must look the same to the page.
    for (int round = 0; round < 2; ++round) {
        TestWsClient client;
        // A blocked site still gets its 101: the refusal comes after the upgrade, as a close
        // frame. The mixed-case host is there for the lower-casing checked below.
        ASSERT_NE(Open(client, "https://New.Example.org:8443").find(" 101 "), std::string::npos);
        const auto frame = client.ReadFrame();
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(frame->opcode, 0x8);
        // The payload is the close code in network byte order with no reason text: 0x01 0x93 is 1
        // * 256 + 147 = 403.
        EXPECT_EQ(frame->payload, std::string("\x01\x93", 2));
    }
    const auto asked = sandbox.Asked();
    // Two connections but one question, so the second was refused from what was remembered.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0]["what"], "site");
    EXPECT_EQ(asked[0]["text"], "new.example.org:8443");
    // The whole file is compared, so a second entry added by round 1 would fail the test.
    EXPECT_EQ(sandbox.ReadDataFile("block_list"), "new.example.org:8443\r\n");
}

TEST_F(ProgramTest, InformationalPathsAreAnsweredEvenForABlockedSite)
{
    sandbox.Start();
    ASSERT_TRUE(sandbox.WaitUntilServing());
    sandbox.WriteDataFile("block_list", "blocked.example\r\n");
    TestWsClient info;
    // The path of the upgrade is the whole question: the client sends no frame, and the answer is
    // the first text that arrives.
    ASSERT_NE(Open(info, "https://blocked.example", "/getClientAppInfo").find(" 101 "), std::string::npos);
    // ReadText gives an optional, and an empty one equals no string, so a time-out fails here
    // without a separate check.
    EXPECT_EQ(info.ReadText(), DumpJson(GetClientAppInfoJSON()));
    TestWsClient instances;
    ASSERT_NE(Open(instances, "https://blocked.example", "/getInstances").find(" 101 "), std::string::npos);
    EXPECT_EQ(instances.ReadText(),
        R"({"instances":[{"user":")" + GetCurrentUserName() + R"(","port":)" + std::to_string(sandbox.Port()) + "}]}");
    EXPECT_TRUE(sandbox.Asked().empty());
}

TEST_F(ProgramTest, SigtermEndsWith0AndLeavesNoUploadFile)
{
    sandbox.Start();
    ASSERT_TRUE(sandbox.WaitUntilServing());
    sandbox.WriteDataFile("allow_list", "page.example\r\n");
    TestWsClient client;
    ASSERT_NE(Open(client, "https://page.example").find(" 101 "), std::string::npos);
    const auto greeting = client.ReadText();
    ASSERT_TRUE(greeting.has_value());
    EXPECT_NE(greeting->find("\"connection\":\"CONNECTED\""), std::string::npos);
    // Half a binary message: the upload file holds its first part.
    ASSERT_TRUE(client.SendFrame(kBinary, std::string(4096, 'x'), false));
    bool sawUpload = false;
    // Up to 200 looks, 10 ms apart, give the program about 2 s to create the file. The message is
    // left unfinished, so the upload is still open when the signal comes.
    for (int i = 0; i < 200 && !sawUpload; ++i) {
        // `rfind("tmp", 0) == 0` is a starts-with test: the search may match at position 0 and
        // nowhere else.
        for (const auto& entry : std::filesystem::directory_iterator(sandbox.TempFolder()))
            sawUpload = sawUpload || entry.path().filename().string().rfind("tmp", 0) == 0;
        usleep(10000);
    }
    EXPECT_TRUE(sawUpload);
    sandbox.Signal(SIGTERM);
    EXPECT_EQ(sandbox.WaitForExit(), 0) << "the end of the session is a normal end, not a refused instance's 200";
    // The folder is read after the exit, when the program can no longer remove anything, so a file
    // found now is one it left behind.
    for (const auto& entry : std::filesystem::directory_iterator(sandbox.TempFolder()))
        EXPECT_NE(entry.path().filename().string().rfind("tmp", 0), 0u) << entry.path();
}

TEST_F(ProgramTest, DeviceQueriesAndATcpSessionThroughTheProgram)
{
    TestWsClient client;
    StartAndGreet(client, "page.example\r\n127.0.0.1:*\r\n");
    // A failed ASSERT inside a helper returns from that helper alone, so the test has to stop
    // itself here.
    if (HasFatalFailure())
        return;

    // Every query: one data reply of one key, then the last reply.
    for (const char* type :
        { "about", "update", "ping", "fonts_list", "serial_ports_list", "scanner_list", "mac_address", "get_user" }) {
        // The type serves as the request's id too. Ask skips replies with other ids, so a late
        // reply to one query cannot be counted for the next.
        const auto replies = Ask(client, type, type, Json::object());
        ASSERT_EQ(replies.size(), 2u) << type;
        EXPECT_EQ(replies[0]["type"], "message") << type;
        EXPECT_EQ(replies[0]["data"].size(), 1u) << type;
        EXPECT_TRUE(replies[1].contains("last")) << type;
    }
    // `at(0)` throws on an empty vector, so a time-out shows up as a failed test instead of a read
    // past the end.
    EXPECT_EQ(Ask(client, "a", "about", Json::object()).at(0)["data"], Json({ { "result", GetVersionString() } }));
    EXPECT_EQ(Ask(client, "u", "get_user", Json::object()).at(0)["data"], Json({ { "result", GetCurrentUserName() } }));
    EXPECT_TRUE(Ask(client, "f", "fonts_list", Json::object()).at(0)["data"]["result"].is_array());

    const auto session = Ask(client, "c", "session_certificate", Json::object());
    ASSERT_EQ(session.size(), 2u);
    const X509Ptr cert = CertificateFromPem(session[0]["data"]["result"]["certificate"].get<std::string>());
    const X509Ptr ca = ReadCertificateFile(sandbox.CaFile());
    ASSERT_TRUE(cert && ca);
    // X509_verify gives 1 for a good signature, 0 for a wrong one and a negative number on an
    // error, so the result is compared with 1 and not just tested for being non-zero.
    EXPECT_EQ(X509_verify(cert.get(), X509_get0_pubkey(ca.get())), 1) << "signed by the program's CA";

    // A TCP session to a device on loopback, through the program's own event loop.
    int port = 0;
    // `port` goes in as 0 and comes back as the port listened on, which the request below passes
    // to the program.
    const int listener = ListenOnLoopback(port, 1);
    Json envelope = { { "id", "t" }, { "type", "tcp" },
        { "data", DumpJson(Json { { "address", "127.0.0.1" }, { "port", port } }) } };
    ASSERT_TRUE(client.SendFrame(kText, DumpJson(envelope)));
    // The predicate accepts whatever comes first, so this takes exactly one reply. Waiting for a
    // last reply would run into the time-out, as the session stays open.
    const auto connected = ReadUntil(client, "t", [](const Json&) { return true; });
    ASSERT_EQ(connected.size(), 1u);
    EXPECT_EQ(connected[0]["data"], Json({ { "result", "Connected" } }));
    // The kernel has completed the connection by the time the program reports it, so accept finds
    // it waiting in the backlog.
    const int device = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(device, 0);
    const timeval bound { 10, 0 }; // a failing check must not hang the run
    ::setsockopt(device, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    // MSG_NOSIGNAL turns a connection closed too early into a failed check; without it SIGPIPE
    // would end the whole test process. The text is 13 bytes long.
    ASSERT_EQ(::send(device, "weight 12.5kg", 13, MSG_NOSIGNAL), 13);
    const auto data = ReadUntil(client, "t", [](const Json&) { return true; });
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0]["data"], Json({ { "data", "weight 12.5kg" } }));
    // The close is a further request under the session's own id, with its data again a string of
    // JSON inside the envelope.
    Json close = { { "id", "t" }, { "type", "tcp" }, { "data", R"({"close":true})" } };
    ASSERT_TRUE(client.SendFrame(kText, DumpJson(close)));
    const auto last = ReadUntil(client, "t", [](const Json& reply) { return reply.contains("last"); });
    ASSERT_EQ(last.size(), 1u);
    EXPECT_TRUE(last[0].contains("last"));
    char byte = 0;
    // 0 means the other side closed in an orderly way. If the connection stayed open, the receive
    // time-out set above would give -1 instead.
    EXPECT_EQ(::recv(device, &byte, 1, 0), 0) << "the session closed the device connection";
    ::close(device);
    ::close(listener);
}

TEST_F(ProgramTest, PngScanArrivesPageByPageWhileAnotherConnectionIsAnswered)
{
    // The sandbox's SANE configuration offers the test backend only.
    sandbox.Start();
    ASSERT_TRUE(sandbox.WaitUntilServing());
    sandbox.WriteDataFile("allow_list", "page.example\r\n");
    auto open = [&](TestWsClient& client) {
        ASSERT_NE(Open(client, "https://page.example").find(" 101 "), std::string::npos);
        const auto greeting = client.ReadText();
        ASSERT_TRUE(greeting.has_value());
        ASSERT_NE(greeting->find("\"connection\":\"CONNECTED\""), std::string::npos);
    };
    // A page at 300 dpi takes time to scan, so this client waits longer for its replies than the
    // one that pings below.
    TestWsClient scanner(std::chrono::seconds(60));
    open(scanner);
    const Json params = { { "scanner_name", "test:0" }, { "resolution", 300 }, { "output_image_format", 1 },
        { "enable_feeder", true }, { "feeder_count", 0 } };
    // One text reply that accepts the parameters comes before the first binary message, so it must
    // be read before the pages.
    ASSERT_TRUE(scanner.SendFrame(kText, ScanJobRequest("scan0001", params)));
    EXPECT_EQ(scanner.ReadText(), ParsingOkReply("scan0001"));

    // The first page: a PNG of the test backend's 80 x 100 mm at 300 dpi.
    const auto page = ReadMessage(scanner);
    ASSERT_TRUE(page.has_value());
    ASSERT_EQ(page->opcode, kBinary);
    const std::string& bytes = page->payload;
    // Both the id and the picture are cut at `size() - 8`; with fewer than 8 bytes that would wrap
    // around and substr would throw.
    ASSERT_GT(bytes.size(), 16u);
    EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
    // A page's message is the picture followed by the 8 characters of the request id. The id has
    // to come off before the rest is decoded.
    EXPECT_EQ(bytes.substr(bytes.size() - 8), "scan0001");
    const TestBitmap image = DecodeBitmap(std::string_view(bytes).substr(0, bytes.size() - 8));
    ASSERT_TRUE(image);
    // 80 mm is 80 / 25.4 * 300 = 944.9 dots, cut to 944; 100 mm is 1181.1, cut to 1181.
    EXPECT_EQ(FreeImage_GetWidth(image.get()), 944u);
    EXPECT_EQ(FreeImage_GetHeight(image.get()), 1181u);

    // While the feeder's other pages are scanned, another page's ping is answered.
    TestWsClient other(std::chrono::seconds(5));
    open(other);
    // The clock starts before the send, so the 2 s bound covers the whole round trip.
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(other.SendFrame(kText, R"({"id":"p1","type":"ping"})"));
    EXPECT_EQ(other.ReadText(), R"({"id":"p1","type":"message","data":{"pong":null}})");
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));

    // The count starts at 1 because the first page was read and checked above.
    int pages = 1;
    for (;;) {
        const auto message = ReadMessage(scanner);
        ASSERT_TRUE(message.has_value()) << "the scan did not end in time";
        // A page ends in the id as well, so the whole payload is compared: the marker is the id
        // with no picture before it.
        if (message->opcode == kBinary && message->payload == "scan0001")
            break; // the end marker
        ASSERT_EQ(message->opcode, kBinary) << message->payload;
        ++pages;
    }
    // The feeder delivers ten pages with `feeder_count` at 0: the one read first and nine from the
    // loop.
    EXPECT_EQ(pages, 10);
    EXPECT_EQ(scanner.ReadText(), LastReply("scan0001"));
}

TEST_F(ProgramTest, ThePictureLibraryIsLoadedByTheFirstScanNotByTheStart)
{
    sandbox.Start();
    ASSERT_TRUE(sandbox.WaitUntilServing());
    // The maps file lists what the process has mapped at the moment of reading, so the lambda
    // reads it anew at each call.
    const auto loaded = [&] {
        return ReadText("/proc/" + std::to_string(sandbox.Pid()) + "/maps").find("libfreeimage") != std::string::npos;
    };
    EXPECT_FALSE(loaded()) << "the idle program holds FreeImage";

    sandbox.WriteDataFile("allow_list", "page.example\r\n");
    TestWsClient page(std::chrono::seconds(30));
    ASSERT_NE(Open(page, "https://page.example").find(" 101 "), std::string::npos);
    ASSERT_TRUE(page.ReadText().has_value()); // the greeting
    // One page at 75 dpi without the feeder is enough here: the test needs a picture to be
    // encoded, not a large one.
    const Json params
        = { { "scanner_name", "test:0" }, { "resolution", 75 }, { "pixel_mode", 1 }, { "output_image_format", 1 } };
    ASSERT_TRUE(page.SendFrame(kText, ScanJobRequest("scan0002", params)));
    EXPECT_EQ(page.ReadText(), ParsingOkReply("scan0002"));
    const auto picture = ReadMessage(page);
    ASSERT_TRUE(picture.has_value());
    ASSERT_EQ(picture->opcode, kBinary);
    EXPECT_EQ(picture->payload.substr(0, 8), "\x89PNG\r\n\x1a\n");
    // This also backs the check at the start: it shows that the search does find the library once
    // it is mapped.
    EXPECT_TRUE(loaded());
}

TEST_F(ProgramTest, PrinterListsAndPaperQuestionsThroughTheProgram)
{
    // The program inherits CUPS_SERVER, so it sees only this server's queues.
    TPrivateCups cups({ { "RAW1" }, { "PPD1" }, "PPD1" });
    TestWsClient client;
    // The private server has to be up first, since a process takes its environment when it starts.
    StartAndGreet(client, "page.example\r\n");
    if (HasFatalFailure())
        return;

    const auto list = Ask(client, "l", "printers_list", Json::object());
    ASSERT_EQ(list.size(), 2u);
    // RAW1 is set up first, but PPD1 leads the list because it is the default printer.
    EXPECT_EQ(DumpJson(list[0]["data"]), R"({"result":["PPD1","RAW1"]})");
    EXPECT_TRUE(list[1].contains("last"));

    // Without a `detail_level` the result is an array of short records, 14 keys each as checked on
    // the first, in the order of the plain list.
    const auto summaries = Ask(client, "s", "printers_complete_list", Json { { "printer_icon", 3 } });
    ASSERT_EQ(summaries.size(), 2u);
    const Json& all = summaries[0]["data"]["result"];
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["name"], "PPD1");
    EXPECT_EQ(all[0]["default"], true);
    EXPECT_EQ(all[1]["default"], false);
    EXPECT_EQ(all[0]["trays"], Json::parse(R"(["auto","top","manual"])"));
    EXPECT_EQ(all[0].size(), 14u);
    // `value_or("")` makes an icon that is not valid Base64 fail the comparison, with the
    // printer's name in the message, rather than throw.
    for (const Json& summary : all)
        EXPECT_EQ(DecodeBase64(summary["icon"].get<std::string>()).value_or("").substr(0, 4), "\x89PNG")
            << summary["name"];

    // With a printer name the result is that printer's record itself, not an array of one, and
    // level 1 gives it the full set of fields.
    const auto full
        = Ask(client, "f", "printers_complete_list", Json { { "detail_level", 1 }, { "printer_name", "PPD1" } });
    ASSERT_EQ(full.size(), 2u);
    const Json& ppd = full[0]["data"]["result"];
    ASSERT_EQ(ppd.size(), std::size(kPrinterFields));
    // 18 steps from the first key lead to the nineteenth, so this pins the order of the keys and
    // not just their number.
    EXPECT_EQ(std::next(ppd.begin(), 18).key(), "IsDefault");
    EXPECT_EQ(ppd["IsDefault"], true);
    EXPECT_EQ(ppd["DriverName"], "Generic PostScript Printer");

    // A level of the wrong type gets an error reply and then a last reply, and the connection
    // stays usable for the questions that follow.
    const auto wrong = Ask(client, "x", "printers_complete_list", Json { { "detail_level", "x" } });
    ASSERT_EQ(wrong.size(), 2u);
    EXPECT_EQ(wrong[0]["type"], "error");
    EXPECT_TRUE(wrong[1].contains("last"));

    // An unknown printer is answered with a sentence in `data` where a result object would be; the
    // same holds for the unknown paper below.
    const auto paper = Ask(client, "p", "get_default_paper_name", Json { { "printer_name", "NoSuch" } });
    ASSERT_EQ(paper.size(), 2u);
    EXPECT_EQ(paper[0]["data"], "Printer \"NoSuch\" doesn't exist.");
    const auto info
        = Ask(client, "i", "get_paper_info", Json { { "printer_name", "PPD1" }, { "paper_name", "NoSuchPaper" } });
    ASSERT_EQ(info.size(), 2u);
    EXPECT_EQ(info[0]["data"], "Paper \"NoSuchPaper\" not supported!");
    const auto trays = Ask(client, "g", "get_trays", Json { { "printer_name", "PPD1" } });
    ASSERT_EQ(trays.size(), 2u);
    EXPECT_EQ(DumpJson(trays[0]["data"]), R"({"result":{"trays":["auto","top","manual"]}})");
}

TEST_F(ProgramTest, PrinterEventsThroughTheProgramAndTheWatcherRebuiltForANewPrinter)
{
    TPrivateCups cups({ { "RAW1" }, { "PPD1" }, "PPD1" });
    TestWsClient client;
    StartAndGreet(client, "page.example\r\n");
    if (HasFatalFailure())
        return;
    auto send = [&](const std::string& id, const std::string& data) {
        return client.SendFrame(
            kText, DumpJson(Json { { "id", id }, { "type", "on_printer_creation" }, { "data", data } }));
    };
    // A time-out gives a null Json, so the caller has a value to compare and never indexes an
    // empty vector.
    auto next = [&](const std::string& id) {
        const std::vector<Json> replies = ReadUntil(client, id, [](const Json&) { return true; });
        return replies.empty() ? Json() : replies[0];
    };
    // The checks run from left to right, so `data` is looked into after it is known to be there.
    auto eventNaming = [](const Json& reply, const std::string& name) {
        return reply.value("type", "") == "message" && reply.contains("data") && reply["data"].value("event", 0) == 1
            && reply["data"]["update"].value("Name", "") == name;
    };

    ASSERT_TRUE(send("c1", "{}"));
    // The printer is added after this OK, when the subscription is in place; added earlier, it
    // could be missed.
    EXPECT_EQ(DumpJson(next("c1")), R"({"id":"c1","type":"message","data":{"result":"OK"}})");
    // The clock starts before lpadmin, so the latency includes the tool's own run time.
    const auto added = std::chrono::steady_clock::now();
    cups.RunTool({ "lpadmin", "-p", "NEW", "-E", "-v", "socket://127.0.0.1:9", "-L", "shelf" });
    const Json event = next("c1");
    const auto latency = std::chrono::steady_clock::now() - added;
    EXPECT_LT(latency, std::chrono::seconds(2));
    RecordProperty(
        "event_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(latency).count()));
    ASSERT_TRUE(eventNaming(event, "NEW")) << event.dump();
    const Json& update = event["data"]["update"];
    // The equal size also keeps the index of the loop below inside `kPrinterFields`.
    ASSERT_EQ(update.size(), std::size(kPrinterFields));
    size_t i = 0;
    for (auto it = update.begin(); it != update.end(); ++it, ++i)
        EXPECT_EQ(it.key(), kPrinterFields[i].key) << "the record's key order";
    EXPECT_EQ(update["Location"], "shelf");

    // Anything but the JSON true leaves the subscription open and sends nothing: the next reply
    // to c1 is the next addition.
    for (const char* data : { R"({"close":false})", "{}", R"({"close":"yes"})" })
        ASSERT_TRUE(send("c1", data));
    cups.RunTool({ "lpadmin", "-p", "NEW2", "-E", "-v", "socket://127.0.0.1:9" });
    const Json second = next("c1");
    EXPECT_TRUE(eventNaming(second, "NEW2")) << second.dump();

    // Closed: the last reply, and nothing more for c1, while c2 still hears of the next printer.
    ASSERT_TRUE(send("c2", "{}"));
    // c2 must be confirmed before c1 closes and NEW3 is added, so that there is a live
    // subscription to compare with the closed one.
    EXPECT_EQ(next("c2")["data"], Json({ { "result", "OK" } }));
    ASSERT_TRUE(send("c1", R"({"close":true})"));
    EXPECT_EQ(DumpJson(next("c1")), R"({"id":"c1","type":"message","last":true})");
    cups.RunTool({ "lpadmin", "-p", "NEW3", "-E", "-v", "socket://127.0.0.1:9" });
    bool heard = false;
    // The messages are read raw because ReadUntil drops replies with other ids without a word,
    // which would hide a stray one for c1. The loop ends at c2's event, or at a time-out with
    // `heard` still false.
    while (const auto text = client.ReadText()) {
        const Json reply = ParseJson(*text);
        EXPECT_NE(reply.value("id", ""), "c1") << *text;
        if (reply.value("id", "") == "c2" && eventNaming(reply, "NEW3")) {
            heard = true;
            break;
        }
    }
    EXPECT_TRUE(heard);

    // Each printer added rebuilt the print-jobs watcher.
    for (int tries = 0; tries < 50 && CountLogged("information", "Print Jobs Watcher reset succeeded.") < 3; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // NEW, NEW2 and NEW3 make three resets. The wait above lasts about 5 s at most, and the exact
    // comparison also catches a rebuild too many.
    EXPECT_EQ(CountLogged("information", "Print Jobs Watcher reset succeeded."), 3u);
    EXPECT_TRUE(LoggedMessages("error").empty()) << DumpJson(Json(LoggedMessages("error")));
    EXPECT_TRUE(sandbox.Asked().empty()) << "no failure box";
}

TEST_F(ProgramTest, ChangingTheDefaultPrinterRefreshesTheListWithoutARebuild)
{
    TPrivateCups cups({ { "RAW1" }, { "PPD1" }, "PPD1" });
    TestWsClient client;
    StartAndGreet(client, "page.example\r\n");
    if (HasFatalFailure())
        return;
    auto names = [&] {
        const auto replies = Ask(client, "l", "printers_list", Json::object());
        return replies.empty() ? Json() : replies[0]["data"]["result"];
    };
    // The starting order is pinned first, so that the swap below can come from nothing but the new
    // default.
    ASSERT_EQ(names(), Json::parse(R"(["PPD1","RAW1"])"));

    // The user's own default, as lpoptions -d writes it into the program's HOME; the printer
    // list puts the default first once it has been read again.
    std::filesystem::create_directories(sandbox.Home() + "/.cups");
    // The program is not told of the change; it has to notice the file by itself, under the HOME
    // that the sandbox gives it.
    WriteText(sandbox.Home() + "/.cups/lpoptions", "Default RAW1\n");
    const auto moved = std::chrono::steady_clock::now();
    Json list;
    // Asking again every 200 ms ends the wait soon after the refresh. `list` lives outside the
    // loop, so the check below sees the last answer even when the time runs out.
    while (std::chrono::steady_clock::now() - moved < std::chrono::seconds(8)) {
        list = names();
        if (list == Json::parse(R"(["RAW1","PPD1"])"))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const auto latency = std::chrono::steady_clock::now() - moved;
    // One poll period of the default-printer watcher (5 s) and the refresh; the loop's bound
    // leaves room for a loaded machine.
    EXPECT_EQ(list, Json::parse(R"(["RAW1","PPD1"])"));
    RecordProperty(
        "refreshed_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(latency).count()));
    // The set of printers is the same, just in another order, so the print-jobs watcher must not
    // be rebuilt, whereas an added printer logs one reset.
    EXPECT_EQ(CountLogged("information", "Print Jobs Watcher reset succeeded."), 0u);
    EXPECT_TRUE(LoggedMessages("error").empty()) << DumpJson(Json(LoggedMessages("error")));
}

} // namespace
