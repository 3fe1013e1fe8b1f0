// The web interface beside the terminal interface: drivehost with its screen
// in a real terminal and --web; what the web does shows on the screen, and
// what the screen does shows in the web's state.
#include "support/DrivehostProcess.h"
#include "support/HttpClient.h"
#include "support/PeerRunner.h"
#include "ui/DrivehostTerminal.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>

using nlohmann::json;

namespace {

class WebScreen : public DrivehostTerminal {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(MakeDirectory("/tmp/mvx-webscreen-XXXXXX"));
        WriteImage(Path("a.atr"));
    }

    PeerRunner fPeer;
};

TEST_F(WebScreen, TheWebAndTheScreenSeeEachOther)
{
    ASSERT_NO_FATAL_FAILURE(StartOn(fPeer.DeviceName(), "--web 127.0.0.1:0 --library " + fDir, 100, 30));
    ASSERT_TRUE(fSession->WaitForText("web interface on http://127.0.0.1:")) << fSession->Screen();
    std::smatch match;
    const std::string screen = fSession->Screen();
    ASSERT_TRUE(std::regex_search(screen, match, std::regex("web interface on http://127\\.0\\.0\\.1:(\\d+)/")));
    const unsigned port = unsigned(std::stoul(match[1]));

    HttpAnswer session = HttpRequest(port, "GET", "/api/session");
    ASSERT_EQ(session.fStatus, 200);
    const std::string cookie = "Cookie: " + session.Header("set-cookie").substr(0, session.Header("set-cookie").find(';'));
    const std::string token = "X-CSRF-Token: " + json::parse(session.fBody)["csrf"].get<std::string>();
    HttpAnswer answer = HttpRequest(port, "POST", "/api/drives/2/load", {cookie, token}, R"({"path":"a.atr"})");
    ASSERT_EQ(answer.fStatus, 200) << answer.fBody;
    EXPECT_TRUE(fSession->WaitForRow(3, "D2:   720 S  W")) << fSession->Screen();

    // The screen write-protects D2:; the web's state says so.
    fSession->Type("p");
    ASSERT_TRUE(fSession->WaitForText("drive")) << fSession->Screen();
    fSession->Type("2");
    EXPECT_TRUE(fSession->WaitForRow(3, "D2:   720 S  P")) << fSession->Screen();
    const json state = json::parse(HttpRequest(port, "GET", "/api/state").fBody);
    EXPECT_EQ(state["drives"][1]["protected"], true);
    EXPECT_EQ(state["drives"][1]["path"], "a.atr");
}

} // namespace
