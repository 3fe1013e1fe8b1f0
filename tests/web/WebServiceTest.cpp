// The web interface of a running drivehost on the NetSIO bus with the Atari-side
// peer: every action and its effect on what the Atari sees, the event stream,
// uploads and downloads, and every refusal.
#include "support/DrivehostProcess.h"
#include "support/FileContents.h"
#include "support/HttpClient.h"
#include "support/PdfProbe.h"
#include "support/PeerRunner.h"
#include "tools/ToolRun.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <regex>
#include <set>
#include <sstream>

using nlohmann::json;

namespace {

// An ATR image of 720 sectors of 128 bytes whose sector n starts with first + n.
std::string NumberedImage(unsigned first)
{
    std::string image(16 + 720 * 128, '\0');
    const unsigned char header[16] = {0x96, 0x02, 0x80, 0x16, 0x80, 0x00};
    std::copy(header, header + 16, image.begin());
    for (unsigned s = 1; s <= 720; s++) {
        image[16 + (s - 1) * 128] = char((first + s) & 0xff);
    }
    return image;
}

void WriteFile(const std::string& path, const std::string& data)
{
    std::ofstream(path, std::ios::binary).write(data.data(), std::streamsize(data.size()));
}

class WebService : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/mvx-web-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        fDir = pattern;
        fLibrary = fDir + "/library";
        ASSERT_EQ(mkdir(fLibrary.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((fLibrary + "/games").c_str(), 0755), 0);
        WriteFile(fLibrary + "/a.atr", NumberedImage(0));
        WriteFile(fLibrary + "/games/b.atr", NumberedImage(0x40));
    }
    void TearDown() override { ASSERT_EQ(std::system(("rm -rf '" + fDir + "'").c_str()), 0); }

    // Starts drivehost with the web interface on a free loopback port.
    void Start(std::vector<std::string> extra = {})
    {
        std::vector<std::string> arguments = {"-f", fPeer.DeviceName(), "-n", "--web", "127.0.0.1:0",
                                              "--library", fLibrary};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        fServer.reset(new DrivehostProcess(fDir, arguments));
        ASSERT_TRUE(fServer->WaitUntilServing()) << fServer->Log();
        std::smatch match;
        const std::string log = fServer->Log();
        ASSERT_TRUE(std::regex_search(log, match, std::regex("web interface on http://127\\.0\\.0\\.1:(\\d+)/")));
        fPort = unsigned(std::stoul(match[1]));
        ASSERT_TRUE(fPeer.WaitForDevice());
    }

    // A session: its cookie and token.
    void OpenSession()
    {
        HttpAnswer answer = HttpRequest(fPort, "GET", "/api/session");
        ASSERT_EQ(answer.fStatus, 200) << answer.fBody;
        const std::string cookie = answer.Header("set-cookie");
        EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
        EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
        fCookie = "Cookie: " + cookie.substr(0, cookie.find(';'));
        fToken = json::parse(answer.fBody)["csrf"].get<std::string>();
    }

    HttpAnswer Post(const std::string& path, const json& body = json::object())
    {
        return HttpRequest(fPort, "POST", path, {fCookie, "X-CSRF-Token: " + fToken, "Content-Type: application/json"},
                           body.dump());
    }
    // As curl sends large bodies: the body follows only after "100 Continue",
    // so an early refusal is read before it.
    HttpAnswer Put(const std::string& path, const std::string& body)
    {
        return HttpRequest(fPort, "PUT", path, {fCookie, "X-CSRF-Token: " + fToken, "Expect: 100-continue"}, body);
    }
    HttpAnswer Get(const std::string& path) { return HttpRequest(fPort, "GET", path, {fCookie}); }

    json State()
    {
        HttpAnswer answer = Get("/api/state");
        EXPECT_EQ(answer.fStatus, 200);
        return json::parse(answer.fBody, nullptr, false);
    }
    json Drive(int n) { return State()["drives"][n - 1]; }

    // One line printed by the Atari: its completion status.
    uint8_t Print(const std::string& text)
    {
        AtariPeer::Command c;
        c.fDevice = 0x40;
        c.fCommand = 0x57;
        c.fAux1 = 'N';
        c.fWriteData.assign(40, ' ');
        std::copy(text.begin(), text.end(), c.fWriteData.begin());
        c.fWriteData[text.size()] = 0x9b;
        return fPeer.Call<AtariPeer::Result>([c](AtariPeer& p) { return p.Transact(c); }).fStatus;
    }

    std::string fDir;
    std::string fLibrary;
    PeerRunner fPeer;
    std::unique_ptr<DrivehostProcess> fServer;
    unsigned fPort = 0;
    std::string fCookie;
    std::string fToken;
};

// Every drive action through the API, checked against what the Atari then sees.
TEST_F(WebService, DriveActionsReachTheBus)
{
    Start({fLibrary + "/a.atr"});
    OpenSession();
    json state = State();
    EXPECT_EQ(state["drives"][0]["path"], "a.atr");
    EXPECT_EQ(state["drives"][0]["kind"], "sector");
    EXPECT_EQ(state["drives"][0]["density"], "SD");
    EXPECT_EQ(state["bus"]["kind"], "netsio");
    EXPECT_EQ(state["drives"][1]["loaded"], false);

    // load: the Atari reads the image's bytes
    HttpAnswer answer = Post("/api/drives/2/load", {{"path", "games/b.atr"}});
    ASSERT_EQ(answer.fStatus, 200) << answer.fBody;
    EXPECT_EQ(json::parse(answer.fBody)["state"]["drives"][1]["path"], "games/b.atr");
    AtariPeer::Result r = fPeer.Read(2, 1);
    ASSERT_TRUE(r.fHaveData && r.fChecksumOk);
    EXPECT_EQ(std::string(r.fData.begin(), r.fData.end()), Sector(NumberedImage(0x40), 1));

    // protect: the Atari's write fails; off again: it succeeds and shows as changed
    ASSERT_EQ(Post("/api/drives/2/protect", {{"on", true}}).fStatus, 200);
    EXPECT_EQ(Drive(2)["protected"], true);
    const std::vector<uint8_t> data(128, 0x55);
    r = fPeer.Write(2, 5, data);
    EXPECT_NE(r.fStatus, 'C');
    EXPECT_EQ(Drive(2)["changed"], false);
    ASSERT_EQ(Post("/api/drives/2/protect", {{"on", false}}).fStatus, 200);
    r = fPeer.Write(2, 5, data);
    EXPECT_EQ(r.fStatus, 'C');
    EXPECT_EQ(Drive(2)["changed"], true);

    // save under a new name, the overwrite question, then to its own file
    answer = Post("/api/drives/2/save", {{"path", "games/copy.atr"}});
    ASSERT_EQ(answer.fStatus, 200) << answer.fBody;
    EXPECT_EQ(Sector(ReadFile(fLibrary + "/games/copy.atr"), 5), std::string(128, '\x55'));
    EXPECT_EQ(Drive(2)["path"], "games/copy.atr");
    answer = Post("/api/drives/1/save", {{"path", "games/copy.atr"}});
    EXPECT_EQ(answer.fStatus, 409) << answer.fBody;
    EXPECT_NE(json::parse(answer.fBody)["error"].get<std::string>().find("file exists"), std::string::npos);
    EXPECT_EQ(Post("/api/drives/1/save", {{"path", "games/copy.atr"}, {"overwrite", true}}).fStatus, 200);
    EXPECT_EQ(ReadFile(fLibrary + "/games/copy.atr"), NumberedImage(0));

    // create, exchange, unload
    ASSERT_EQ(Post("/api/drives/3/create", {{"density", "d"}}).fStatus, 200);
    EXPECT_EQ(Drive(3)["sectorLength"], 256);
    ASSERT_EQ(Post("/api/drives/3/exchange/4").fStatus, 200);
    state = State();
    EXPECT_EQ(state["drives"][2]["loaded"], false);
    EXPECT_EQ(state["drives"][3]["density"], "DD");
    ASSERT_EQ(Post("/api/drives/4/unload").fStatus, 200);
    EXPECT_EQ(Drive(4)["loaded"], false);
    r = fPeer.Read(4, 1);
    EXPECT_NE(r.fAck, AtariPeer::eAck);

    // a virtual drive of a library folder
    WriteFile(fLibrary + "/games/HELLO.TXT", "hello\n");
    answer = Post("/api/drives/5/virtual", {{"density", "s"}, {"dir", "games"}});
    ASSERT_EQ(answer.fStatus, 200) << answer.fBody;
    EXPECT_EQ(Drive(5)["kind"], "virtual");
    EXPECT_EQ(Drive(5)["directory"], "games");
    // with Vestrix DOS: DOS.SYS is the first file the Atari sees
    ASSERT_EQ(Post("/api/drives/6/virtual", {{"density", "sv"}, {"dir", "games"}}).fStatus, 200);
    r = fPeer.Read(6, 361);
    ASSERT_TRUE(r.fHaveData && r.fChecksumOk);
    EXPECT_EQ(std::string(r.fData.begin() + 5, r.fData.begin() + 16), "DOS     SYS");
    EXPECT_EQ(Post("/api/drives/6/virtual", {{"density", "xv"}, {"dir", "games"}}).fStatus, 400);

    // settings
    answer = Post("/api/settings", {{"speed", 0}, {"xf551", true}, {"traceLevel", 2}, {"autosave", true}});
    ASSERT_EQ(answer.fStatus, 200) << answer.fBody;
    state = State();
    EXPECT_EQ(state["settings"]["speed"], 0);
    EXPECT_EQ(state["settings"]["xf551"], true);
    EXPECT_EQ(state["settings"]["traceLevel"], 2);
    EXPECT_EQ(state["settings"]["autosave"], true);
    EXPECT_EQ(Post("/api/settings", {{"speed", 7}}).fStatus, 400);

    // save all changed
    r = fPeer.Write(1, 7, data);
    ASSERT_EQ(r.fStatus, 'C');
    EXPECT_EQ(Drive(1)["changed"], true);
    ASSERT_EQ(Post("/api/save-changed").fStatus, 200);
    EXPECT_EQ(Drive(1)["changed"], false);
    // D1: was saved under the new name above, which is now its file.
    EXPECT_EQ(Sector(ReadFile(fLibrary + "/games/copy.atr"), 7), std::string(128, '\x55'));
    EXPECT_EQ(Sector(ReadFile(fLibrary + "/a.atr"), 7), Sector(NumberedImage(0), 7));
}

// The event stream: the whole state first, then a new state event when the
// Atari writes, and the trace lines.
TEST_F(WebService, EventsFollowTheAtari)
{
    Start({fLibrary + "/a.atr"});
    OpenSession();
    HttpConnection events(fPort);
    ASSERT_TRUE(events.Send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(fPort) + "\r\n" +
                            fCookie + "\r\n\r\n"));
    std::string stream;
    ASSERT_TRUE(events.ReceiveUntil(stream, [](const std::string& s) { return s.find("\"changed\":false") != std::string::npos; }))
        << stream;
    EXPECT_NE(stream.find("Content-Type: text/event-stream"), std::string::npos);
    EXPECT_NE(stream.find("event: state\ndata: {"), std::string::npos);

    const std::vector<uint8_t> data(128, 0x11);
    ASSERT_EQ(fPeer.Write(1, 9, data).fStatus, 'C');
    EXPECT_TRUE(events.ReceiveUntil(stream, [](const std::string& s) { return s.find("\"changed\":true") != std::string::npos; }))
        << stream;

    ASSERT_EQ(Post("/api/settings", {{"traceLevel", 1}}).fStatus, 200);
    ASSERT_TRUE(fPeer.Read(1, 3).fHaveData);
    EXPECT_TRUE(events.ReceiveUntil(stream, [](const std::string& s) {
        return s.find("event: trace\ndata: ") != std::string::npos && s.find("read sector 3") != std::string::npos;
    })) << stream;
}

// Uploads and downloads are byte-identical; what cannot be stored is refused
// and leaves nothing behind.
TEST_F(WebService, UploadAndDownload)
{
    Start({fLibrary + "/a.atr"});
    OpenSession();
    const std::string image = NumberedImage(0x80);
    HttpAnswer answer = Put("/api/library/games/new.atr", image);
    ASSERT_EQ(answer.fStatus, 201) << answer.fBody;
    EXPECT_EQ(ReadFile(fLibrary + "/games/new.atr"), image);
    answer = Get("/api/library/games/new.atr");
    EXPECT_EQ(answer.fStatus, 200);
    EXPECT_EQ(answer.fBody, image);
    EXPECT_NE(answer.Header("content-disposition").find("new.atr"), std::string::npos);

    // the drive's current contents, unsaved changes included
    const std::vector<uint8_t> data(128, 0x77);
    ASSERT_EQ(fPeer.Write(1, 2, data).fStatus, 'C');
    answer = Get("/api/drives/1/image");
    ASSERT_EQ(answer.fStatus, 200);
    EXPECT_EQ(Sector(answer.fBody, 2), std::string(128, '\x77'));
    EXPECT_EQ(Sector(answer.fBody, 3), Sector(NumberedImage(0), 3));
    EXPECT_EQ(Get("/api/drives/6/image").fStatus, 404);

    // listing and search
    json listing = json::parse(Get("/api/library/games").fBody);
    ASSERT_EQ(listing["entries"].size(), 2u);
    EXPECT_EQ(listing["entries"][0]["name"], "b.atr");
    json found = json::parse(Get("/api/library/?search=NEW").fBody);
    ASSERT_EQ(found["entries"].size(), 1u);
    EXPECT_EQ(found["entries"][0]["path"], "games/new.atr");

    struct Refusal {
        const char* fPath;
        std::string fBody;
        int fStatus;
    };
    const Refusal refusals[] = {
        {"/api/library/games/new.atr", NumberedImage(1), 409},     // exists, no consent
        {"/api/library/bad.atr", std::string(5000, 'x'), 415},     // not an ATR image
        {"/api/library/notes.txt", "hello", 415},                  // not an image format
        {"/api/library/big.dcm", std::string(1100000, '\0'), 413}, // beyond the largest DCM image
        {"/api/library/../up.atr", image, 400},                    // out of the library
        {"/api/library/nowhere/x.atr", image, 404},                // no such folder
    };
    for (const Refusal& refusal : refusals) {
        answer = Put(refusal.fPath, refusal.fBody);
        EXPECT_EQ(answer.fStatus, refusal.fStatus) << refusal.fPath << " " << answer.fBody;
    }
    EXPECT_EQ(ReadFile(fLibrary + "/games/new.atr"), image);
    struct stat info;
    EXPECT_NE(stat((fLibrary + "/bad.atr").c_str(), &info), 0);
    EXPECT_NE(stat((fLibrary + "/big.dcm").c_str(), &info), 0);
    EXPECT_NE(stat((fDir + "/up.atr").c_str(), &info), 0);
    answer = Put("/api/library/games/new.atr?overwrite=1", NumberedImage(1));
    EXPECT_EQ(answer.fStatus, 201) << answer.fBody;
    EXPECT_EQ(ReadFile(fLibrary + "/games/new.atr"), NumberedImage(1));

    answer = HttpRequest(fPort, "DELETE", "/api/library/games/new.atr", {fCookie, "X-CSRF-Token: " + fToken});
    EXPECT_EQ(answer.fStatus, 200) << answer.fBody;
    EXPECT_NE(stat((fLibrary + "/games/new.atr").c_str(), &info), 0);
}

// The web goes through the one command table: what -R refuses the Atari and
// drivectl, it refuses the web too, with the table's message.
TEST_F(WebService, HostAccessOffHoldsForTheWeb)
{
    Start({"-R", fLibrary + "/a.atr"});
    OpenSession();
    HttpAnswer answer = Post("/api/drives/2/load", {{"path", "games/b.atr"}});
    EXPECT_EQ(answer.fStatus, 403);
    EXPECT_EQ(json::parse(answer.fBody)["error"], "host access is switched off (drivehost -R)");
    EXPECT_EQ(Post("/api/drives/1/save", {{"path", "copy.atr"}}).fStatus, 403);
    EXPECT_EQ(Post("/api/printer/install", {{"eol", "LF"}, {"path", "print.txt"}}).fStatus, 403);
    EXPECT_EQ(Post("/api/drives/1/protect", {{"on", true}}).fStatus, 200);
    EXPECT_EQ(Drive(1)["protected"], true);
}

// The printer's output so far: viewed, downloaded, cleared for the view; for
// a print command, the copy the printer keeps of what it sent.
TEST_F(WebService, PrinterOutput)
{
    struct Case {
        std::string fTarget;
        const char* fDownloadName;
    };
    const Case cases[] = {
        {fDir + "/printout.txt", "printout.txt"},
        {"|cat >/dev/null", "printer-output.txt"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.fTarget);
        fServer.reset();
        Start({"-P", "l", test.fTarget});
        OpenSession();
        auto print = [&](const std::string& text) { return Print(text); };
        ASSERT_EQ(print("HELLO ATARI"), 'C');
        HttpAnswer answer = Get("/api/printer/output");
        ASSERT_EQ(answer.fStatus, 200) << answer.fBody;
        EXPECT_EQ(answer.fBody, "HELLO ATARI\n");
        ASSERT_EQ(Post("/api/printer/clear").fStatus, 200);
        EXPECT_EQ(Get("/api/printer/output").fBody, "");
        ASSERT_EQ(print("SECOND"), 'C');
        EXPECT_EQ(Get("/api/printer/output").fBody, "SECOND\n");
        answer = Get("/api/printer/output?all=1");
        EXPECT_EQ(answer.fBody, "HELLO ATARI\nSECOND\n");
        EXPECT_NE(answer.Header("content-disposition").find(test.fDownloadName), std::string::npos);
        EXPECT_EQ(Post("/api/printer/clear", json::object()).fStatus, 200);
        const json printer = State()["printer"];
        EXPECT_EQ(printer["installed"], true);
        EXPECT_EQ(printer["target"], test.fTarget);
        EXPECT_TRUE(printer["model"].is_null());
        EXPECT_TRUE(printer["documentType"].is_null());
    }
}

// The printer installed and removed from the web, as "pr 1" and "pr 0" do it,
// writing only into the library, never to a command.
TEST_F(WebService, PrinterInstalledFromTheWeb)
{
    const std::string outside = fDir + "/outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    ASSERT_EQ(symlink(outside.c_str(), (fLibrary + "/out").c_str()), 0);
    Start({fLibrary + "/a.atr"});
    OpenSession();
    const json models = json::parse(Get("/api/session").fBody)["printerModels"];
    EXPECT_EQ(models.size(), 9u);
    EXPECT_NE(std::find(models.begin(), models.end(), json{{"name", "1020"}, {"formats", {"pdf", "svg"}}}),
              models.end())
        << models;

    struct Refusal {
        const char* fWhat;
        json fBody;
        int fStatus;
        const char* fMessage;
    };
    const Refusal refusals[] = {
        {"a print command", {{"eol", "LF"}, {"path", "|touch " + fDir + "/ran"}}, 400, "no print command"},
        {"a print command after blanks", {{"eol", "LF"}, {"path", "  |touch " + fDir + "/ran"}}, 400, "no print command"},
        {"traversal", {{"eol", "LF"}, {"path", "../escaped.txt"}}, 400, "not a path inside the library"},
        {"absolute path", {{"eol", "LF"}, {"path", fDir + "/escaped.txt"}}, 400, "not a path inside the library"},
        {"symlinked folder out", {{"eol", "LF"}, {"path", "out/escaped.txt"}}, 403, "leads out of the library"},
        {"unknown model", {{"model", "1030"}, {"path", "p.pdf"}}, 400, "unknown printer model"},
        {"model and format", {{"model", "1027"}, {"path", "p.txt"}}, 400, "writes .pdf documents"},
        {"unknown end of line", {{"eol", "LFCR"}, {"path", "p.txt"}}, 400, "unknown end of line"},
        {"neither model nor end of line", {{"path", "p.txt"}}, 400, "install needs"},
        {"an existing file", {{"eol", "LF"}, {"path", "a.atr"}}, 409, "file exists"},
    };
    for (const Refusal& refusal : refusals) {
        const HttpAnswer answer = Post("/api/printer/install", refusal.fBody);
        EXPECT_EQ(answer.fStatus, refusal.fStatus) << refusal.fWhat << ": " << answer.fBody;
        const json error = json::parse(answer.fBody, nullptr, false);
        EXPECT_NE(error.value("error", "").find(refusal.fMessage), std::string::npos) << refusal.fWhat << ": " << answer.fBody;
    }
    const json install = {{"eol", "LF"}, {"path", "games/print.txt"}};
    EXPECT_EQ(HttpRequest(fPort, "POST", "/api/printer/install", {fCookie}, install.dump()).fStatus, 403);
    EXPECT_EQ(State()["printer"]["installed"], false);
    struct stat info;
    EXPECT_NE(stat((fDir + "/ran").c_str(), &info), 0);
    EXPECT_NE(stat((outside + "/escaped.txt").c_str(), &info), 0);
    EXPECT_EQ(ReadFile(fLibrary + "/a.atr"), NumberedImage(0));

    // Installed: the Atari's line shows as the printer's output.
    HttpAnswer answer = Post("/api/printer/install", install);
    ASSERT_EQ(answer.fStatus, 200) << answer.fBody;
    EXPECT_EQ(json::parse(answer.fBody)["state"]["printer"]["target"], fLibrary + "/games/print.txt");
    ASSERT_EQ(Print("HELLO FROM THE WEB"), 'C');
    EXPECT_EQ(Get("/api/printer/output").fBody, "HELLO FROM THE WEB\n");
    EXPECT_EQ(ReadFile(fLibrary + "/games/print.txt"), "HELLO FROM THE WEB\n");
    EXPECT_EQ(Post("/api/printer/install", {{"model", "1020"}, {"path", "plot.svg"}}).fStatus, 409);

    // Removed: the Atari's printer is gone; a second removal says so.
    ASSERT_EQ(Post("/api/printer/remove").fStatus, 200);
    EXPECT_EQ(State()["printer"]["installed"], false);
    EXPECT_NE(Print("GONE"), 'C');
    answer = Post("/api/printer/remove");
    EXPECT_EQ(answer.fStatus, 400);
    EXPECT_EQ(json::parse(answer.fBody)["error"], "no printer handler installed");
    EXPECT_EQ(HttpRequest(fPort, "POST", "/api/printer/remove", {fCookie}).fStatus, 403);

    // A model, over an existing file when asked.
    WriteFile(fLibrary + "/plot.svg", "old");
    EXPECT_EQ(Post("/api/printer/install", {{"model", "1020"}, {"path", "plot.svg"}}).fStatus, 409);
    answer = Post("/api/printer/install", {{"model", "1020"}, {"path", "plot.svg"}, {"overwrite", true}});
    ASSERT_EQ(answer.fStatus, 200) << answer.fBody;
    const json printer = State()["printer"];
    EXPECT_EQ(printer["model"], "1020");
    EXPECT_EQ(printer["documentType"], "image/svg+xml");
}

// A printer model's output is its current document: PDF and SVG served whole,
// with their type, to view and to download; the text model stays text.
TEST_F(WebService, PrinterModelDocuments)
{
    struct Case {
        const char* fModel;
        const char* fFile;
        const char* fType; // null: text
        const char* fNextJob;
    };
    const Case cCases[] = {
        {"1025", "out.pdf", "application/pdf", "out-2.pdf"},
        {"1020", "plot.svg", "image/svg+xml", "plot-2.svg"},
        {"text", "out.txt", nullptr, "out-2.txt"},
    };
    for (const Case& test : cCases) {
        SCOPED_TRACE(test.fModel);
        fServer.reset();
        Start({"-P", test.fModel, fDir + "/" + test.fFile});
        OpenSession();
        json printer = State()["printer"];
        EXPECT_EQ(printer["model"], test.fModel);
        EXPECT_EQ(printer["document"], fDir + "/" + test.fFile);
        EXPECT_EQ(printer["documentType"], test.fType ? json(test.fType) : json(nullptr));

        for (const char* line : {"HELLO ATARI", "SECOND LINE", "THIRD"}) {
            ASSERT_EQ(Print(line), 'C');
        }
        // Viewing ends the job, as "pr f" does: the document is whole on disk.
        HttpAnswer answer = Get("/api/printer/output");
        ASSERT_EQ(answer.fStatus, 200) << answer.fBody;
        const std::string onDisk = ReadFile(fDir + "/" + test.fFile);
        if (!test.fType) {
            EXPECT_EQ(answer.Header("content-type"), "text/plain; charset=utf-8");
            EXPECT_NE(answer.fBody.find("HELLO ATARI"), std::string::npos) << answer.fBody;
            EXPECT_EQ(answer.fBody, onDisk);
        } else {
            EXPECT_EQ(answer.Header("content-type"), test.fType);
            EXPECT_EQ(answer.Header("content-disposition"), std::string("inline; filename=\"") + test.fFile + "\"");
            EXPECT_EQ(answer.Header("x-frame-options"), "SAMEORIGIN");
            ASSERT_FALSE(onDisk.empty());
            EXPECT_EQ(answer.fBody, onDisk);
            answer = Get("/api/printer/output?all=1");
            EXPECT_EQ(answer.fBody, onDisk);
            EXPECT_EQ(answer.Header("content-disposition"), std::string("attachment; filename=\"") + test.fFile + "\"");
        }
        if (test.fType && std::string(test.fType) == "application/pdf") {
            const std::string served = fDir + "/served.pdf";
            WriteFile(served, answer.fBody);
            const PdfProbe::Info info = PdfProbe::GetInfo(served);
            EXPECT_TRUE(info.fValid);
            EXPECT_EQ(info.fPages, 1);
        } else if (test.fType) {
            EXPECT_EQ(answer.fBody.compare(0, 5, "<?xml") == 0 || answer.fBody.compare(0, 4, "<svg") == 0, true)
                << answer.fBody.substr(0, 80);
            EXPECT_NE(answer.fBody.find("</svg>"), std::string::npos);
        }

        // The next job goes to a numbered document, and the web follows it.
        ASSERT_EQ(Print("NEXT JOB"), 'C');
        answer = Get("/api/printer/output");
        ASSERT_EQ(answer.fStatus, 200) << answer.fBody;
        EXPECT_EQ(State()["printer"]["document"], fDir + "/" + test.fNextJob);
        EXPECT_EQ(answer.fBody, ReadFile(fDir + "/" + test.fNextJob));
        EXPECT_NE(answer.fBody, onDisk);
    }
}

// Requests that must not get through, whatever the path, token or headers.
TEST_F(WebService, RefusesWhatItMust)
{
    const std::string outside = fDir + "/outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    WriteFile(outside + "/secret.atr", NumberedImage(9));
    ASSERT_EQ(symlink(outside.c_str(), (fLibrary + "/out").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/secret.atr").c_str(), (fLibrary + "/link.atr").c_str()), 0);
    Start({fLibrary + "/a.atr"});
    OpenSession();
    const std::string port = std::to_string(fPort);

    struct Case {
        const char* fWhat;
        std::string fMethod;
        std::string fPath;
        std::vector<std::string> fHeaders;
        std::string fBody;
        std::string fHost;
        int fStatus;
    };
    const std::string token = "X-CSRF-Token: " + fToken;
    const Case cases[] = {
        {"traversal in a load", "POST", "/api/drives/1/load", {fCookie, token}, R"({"path":"../outside/secret.atr"})", "", 400},
        {"absolute path", "POST", "/api/drives/1/load", {fCookie, token}, R"({"path":"/etc/passwd"})", "", 400},
        {"symlinked folder out", "POST", "/api/drives/1/load", {fCookie, token}, R"({"path":"out/secret.atr"})", "", 403},
        {"symlinked file out", "GET", "/api/library/link.atr", {fCookie}, "", "", 403},
        {"listing through a link out", "GET", "/api/library/out", {fCookie}, "", "", 403},
        {"traversal in a download", "GET", "/api/library/games/../../outside/secret.atr", {fCookie}, "", "", 400},
        {"save out of the library", "POST", "/api/drives/1/save", {fCookie, token}, R"({"path":"out/x.atr"})", "", 403},
        {"virtual drive out", "POST", "/api/drives/1/virtual", {fCookie, token}, R"({"density":"s","dir":"out"})", "", 403},
        {"no token", "POST", "/api/drives/1/unload", {fCookie}, "", "", 403},
        {"wrong token", "POST", "/api/drives/1/unload", {fCookie, "X-CSRF-Token: 00"}, "", "", 403},
        {"token without its session", "POST", "/api/drives/1/unload", {token}, "", "", 403},
        {"rebound host name", "GET", "/api/state", {fCookie}, "", "attacker.example:" + port, 403},
        {"wrong port", "GET", "/api/state", {fCookie}, "", "127.0.0.1:1", 403},
        {"foreign origin", "POST", "/api/drives/1/unload", {fCookie, token, "Origin: http://attacker.example"}, "", "", 403},
        {"bad JSON", "POST", "/api/drives/1/load", {fCookie, token}, "{\"path\":", "", 400},
        {"wrong type", "POST", "/api/drives/1/protect", {fCookie, token}, R"({"on":"yes"})", "", 400},
        {"no such drive", "POST", "/api/drives/9/unload", {fCookie, token}, "", "", 404},
        {"no such endpoint", "GET", "/api/nothing", {fCookie}, "", "", 404},
        {"wrong method", "GET", "/api/drives/1/unload", {fCookie}, "", "", 405},
        {"the remote shell", "POST", "/api/drives/1/sh", {fCookie, token}, "", "", 404},
        {"not an image", "POST", "/api/drives/1/load", {fCookie, token}, R"({"path":"games"})", "", 400},
    };
    for (const Case& c : cases) {
        HttpAnswer answer = HttpRequest(fPort, c.fMethod, c.fPath, c.fHeaders, c.fBody, c.fHost);
        EXPECT_EQ(answer.fStatus, c.fStatus) << c.fWhat << ": " << answer.fBody;
        EXPECT_TRUE(json::parse(answer.fBody, nullptr, false).contains("error")) << c.fWhat;
    }
    // Nothing of that changed the drive, and the page's own origin passes.
    EXPECT_EQ(Drive(1)["path"], "a.atr");
    EXPECT_EQ(HttpRequest(fPort, "POST", "/api/drives/1/protect",
                          {fCookie, token, "Origin: http://127.0.0.1:" + port}, R"({"on":true})")
                  .fStatus,
              200);
    EXPECT_EQ(HttpRequest(fPort, "GET", "/api/state", {}, "", "localhost:" + port).fStatus, 200);
}

// With a password (as given, or as a libsodium hash, which is checked in a
// child process): nothing but the page and the session before a login; a
// wrong password slows the next attempt down.
TEST_F(WebService, PasswordLogin)
{
    char hash[crypto_pwhash_STRBYTES];
    ASSERT_EQ(sodium_init() >= 0, true);
    ASSERT_EQ(crypto_pwhash_str(hash, "open sesame", 11, crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN), 0);
    for (const std::string& secret : {std::string("open sesame"), std::string(hash)}) {
        SCOPED_TRACE(secret);
        const std::string file = fDir + "/password";
        WriteFile(file, secret + "\n");
        ASSERT_EQ(chmod(file.c_str(), 0600), 0);
        Start({"--web-password-file", file, fLibrary + "/a.atr"});
        EXPECT_EQ(fServer->Log().find("open sesame"), std::string::npos);
        OpenSession();
        EXPECT_EQ(Get("/api/state").fStatus, 401);
        EXPECT_EQ(Get("/").fStatus, 200);
        EXPECT_EQ(json::parse(Get("/api/session").fBody)["authenticated"], false);
        EXPECT_EQ(Post("/api/login", {{"password", "wrong"}}).fStatus, 401);
        EXPECT_EQ(Post("/api/login", {{"password", "open sesame"}}).fStatus, 429);
        HttpAnswer answer;
        ASSERT_TRUE(WaitUntil([&] {
            answer = Post("/api/login", {{"password", "open sesame"}});
            return answer.fStatus != 429;
        }));
        ASSERT_EQ(answer.fStatus, 200) << answer.fBody;
        // The token changes at the login.
        EXPECT_EQ(Post("/api/drives/1/unload").fStatus, 403);
        fToken = json::parse(answer.fBody)["csrf"].get<std::string>();
        EXPECT_EQ(Get("/api/state").fStatus, 200);
        EXPECT_EQ(Post("/api/drives/1/unload").fStatus, 200);
        fServer.reset();
    }
}

// A killed server's staging folder goes when the next server starts; a
// running one's stays, and a server that ends cleanly removes its own.
TEST_F(WebService, StagingFoldersOfKilledServersAreRemoved)
{
    const std::string tmp = fDir + "/tmp";
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    const pid_t gone = fork();
    if (gone == 0) {
        _exit(0);
    }
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    const std::string stale = tmp + "/drivehost-web-" + std::to_string(gone) + "-aaaaaa";
    const std::string live = tmp + "/drivehost-web-" + std::to_string(getpid()) + "-bbbbbb";
    ASSERT_EQ(mkdir(stale.c_str(), 0700), 0);
    WriteFile(stale + "/upload-1-x.atr", "partial");
    ASSERT_EQ(mkdir(live.c_str(), 0700), 0);
    setenv("TMPDIR", tmp.c_str(), 1);
    Start({fLibrary + "/a.atr"});
    unsetenv("TMPDIR");
    struct stat info;
    EXPECT_NE(stat(stale.c_str(), &info), 0);
    EXPECT_EQ(stat(live.c_str(), &info), 0);
    fServer->Signal(SIGTERM);
    EXPECT_EQ(fServer->Wait(), 0);
    DIR* dir = opendir(tmp.c_str());
    ASSERT_NE(dir, nullptr);
    std::vector<std::string> left;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') {
            left.push_back(entry->d_name);
        }
    }
    closedir(dir);
    EXPECT_EQ(left, std::vector<std::string>{"drivehost-web-" + std::to_string(getpid()) + "-bbbbbb"});
}

// GET /api/state is answered from the state the loop last published, but
// never from one older than a change its client could already have seen: a
// drivectl command that has answered, an Atari write that was acknowledged.
TEST_F(WebService, StateNeverPredatesAChangeMadeElsewhere)
{
    Start({fLibrary + "/a.atr"});
    OpenSession();
    ASSERT_EQ(Drive(1)["protected"], false);
    // Each round starts from a published state that is in use; a stale answer
    // slips through only if a periodic publication happened to come between.
    for (int round = 0; round < 4; round++) {
        const bool on = round % 2 == 0;
        EXPECT_EQ(Drive(1)["protected"], !on);
        const ToolRun run = RunTool("drivectl", std::string("wp 1 ") + (on ? "1" : "0"), "XDG_RUNTIME_DIR=" + fDir);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Drive(1)["protected"], on) << "round " << round;
    }
    EXPECT_EQ(Drive(1)["changed"], false);
    const AtariPeer::Result r = fPeer.Write(1, 3, std::vector<uint8_t>(128, 0x33));
    ASSERT_EQ(r.fStatus, 'C');
    EXPECT_EQ(Drive(1)["changed"], true);
}

// The processors a "Cpus_allowed_list:" line of /proc's status names ("0-3,5").
std::set<int> AllowedCpus(const std::string& status)
{
    std::set<int> cpus;
    const size_t at = status.find("Cpus_allowed_list:");
    if (at == std::string::npos) {
        return cpus;
    }
    std::istringstream list(status.substr(at + 18, status.find('\n', at) - at - 18));
    for (std::string range; std::getline(list, range, ',');) {
        const int first = std::stoi(range);
        const size_t dash = range.find('-');
        const int last = dash == std::string::npos ? first : std::stoi(range.substr(dash + 1));
        for (int cpu = first; cpu <= last; cpu++) {
            cpus.insert(cpu);
        }
    }
    return cpus;
}

// With the web interface the bus loop keeps one processor to itself: the
// web's thread and a command the server starts (here the printer's) run on
// the others, so that none of their long system calls holds the loop's.
TEST_F(WebService, TheBusKeepsAProcessorToItself)
{
    if (sysconf(_SC_NPROCESSORS_ONLN) < 2) {
        GTEST_SKIP() << "one processor: nothing to keep";
    }
    const std::string seen = fDir + "/printer-cpus";
    Start({"-P", "l", "|grep Cpus_allowed_list /proc/self/status >'" + seen + "'; cat >/dev/null"});
    std::smatch match;
    const std::string log = fServer->Log();
    if (log.find("Cannot set realtime scheduling") != std::string::npos) {
        EXPECT_EQ(log.find("the bus keeps CPU"), std::string::npos) << log;
        GTEST_SKIP() << "no real-time priority: the loop keeps no processor";
    }
    ASSERT_TRUE(std::regex_search(log, match, std::regex("the bus keeps CPU (\\d+) to itself"))) << log;
    const int bus = std::stoi(match[1]);
    const std::string tasks = "/proc/" + std::to_string(fServer->Pid()) + "/task/";
    EXPECT_EQ(AllowedCpus(ReadFile(tasks + std::to_string(fServer->Pid()) + "/status")), std::set<int>{bus});
    DIR* dir = opendir(tasks.c_str());
    ASSERT_NE(dir, nullptr);
    unsigned others = 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.' || std::to_string(fServer->Pid()) == entry->d_name) {
            continue;
        }
        const std::set<int> cpus = AllowedCpus(ReadFile(tasks + entry->d_name + "/status"));
        EXPECT_FALSE(cpus.empty()) << entry->d_name;
        EXPECT_EQ(cpus.count(bus), 0u) << entry->d_name;
        others++;
    }
    closedir(dir);
    EXPECT_GE(others, 1u); // the web's thread
    ASSERT_EQ(Print("HELLO"), 'C');
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(seen).find('\n') != std::string::npos; }));
    const std::set<int> printer = AllowedCpus(ReadFile(seen));
    EXPECT_FALSE(printer.empty());
    EXPECT_EQ(printer.count(bus), 0u) << ReadFile(seen);
}

// What drivehost refuses at start-up: it ends with status 1 and says why.
TEST_F(WebService, StartRefusals)
{
    const std::string loose = fDir + "/loose";
    WriteFile(loose, "secret\n");
    ASSERT_EQ(chmod(loose.c_str(), 0644), 0);
    const std::string tight = fDir + "/tight";
    WriteFile(tight, "secret\n");
    ASSERT_EQ(chmod(tight.c_str(), 0600), 0);
    struct Case {
        std::vector<std::string> fArguments;
        std::string fMessage;
    };
    std::vector<Case> cases = {
        {{"--web", "0.0.0.0:0"}, "needs a password"},
        {{"--web", "127.0.0.1:0", "--web-password-file", loose}, "mode 0600"},
        {{"--web", "127.0.0.1:0", "--library", fDir + "/none"}, "is not a directory"},
        {{"--web", "localhost:80"}, "not an IP address"},
        {{"--web", "127.0.0.1:99999"}, "not a port number"},
        {{"--library", fLibrary}, "need --web"},
    };
    if (getuid() == 0) {
        cases.push_back({{"--web", "0.0.0.0:0", "--web-password-file", tight}, "while running as root"});
    }
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"-f", fPeer.DeviceName(), "-n"};
        arguments.insert(arguments.end(), c.fArguments.begin(), c.fArguments.end());
        DrivehostProcess server(fDir, arguments);
        EXPECT_EQ(server.Wait(), 1) << c.fMessage;
        EXPECT_NE(server.Log().find(c.fMessage), std::string::npos) << server.Log();
        EXPECT_EQ(server.Log().find("secret"), std::string::npos);
    }
}

} // namespace
