// The command table as its callers use it without the bus: by name, through
// the host flag, and with their own result sinks.
#include "commands/CommandTable.h"

#include "commands/CommandLines.h"
#include "devices/DeviceManager.h"
#include "support/FreeUdpPort.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class CommandTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string name = "netsio:127.0.0.1:" + std::to_string(FreeUdpPort());
        fManager = new DeviceManager(name.c_str());
        fTable = new CommandTable(fManager.GetRawPointer(), nullptr);
    }

    RCPtr<DeviceManager> fManager;
    RCPtr<CommandTable> fTable;
};

// Host access off refuses exactly what the table's host flag names.
TEST_F(CommandTableTest, HostAccessOffRefusesWhatTheHostFlagNames)
{
    fTable->SetHostAccess(false);
    const struct {
        const char* name;
        const char* arguments;
        bool host;
    } cases[] = {
        {"sh", "true", true},        {"lo", "1 /nonexistent.atr", true}, {"ls", "", true},
        {"cd", "/", true},           {"lv", "1 s /nonexistent", true},   {"wr", "1 /tmp/x.atr", true},
        {"wr", "1 -o /tmp/x", true}, {"wr", "1", false},                 {"wr", "1 -o", false},
        {"pr", "1 l /tmp/p", true},  {"pr", "0", false},                 {"cr", "2 s", false},
        {"sp", "0", false},          {"st", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.arguments);
        const CommandTable::Entry* command = CommandTable::Find(c.name);
        ASSERT_NE(command, nullptr);
        EXPECT_EQ(CommandTable::TouchesHost(*command, c.arguments), c.host);
        CommandLines result;
        fTable->RunCommand(c.name, c.arguments, result);
        const bool refused =
            result.GetLines() == std::vector<std::string>{"host access is switched off (drivehost -R)"};
        EXPECT_EQ(refused, c.host);
    }
}

// By name, a parsed entry and the text line give the same answer.
TEST_F(CommandTableTest, ByNameByEntryAndByLineAgree)
{
    const struct {
        const char* name;
        const char* arguments;
    } cases[] = {{"wp", "9 1"}, {"cr", "3 s"}, {"xc", "1"}, {"zz", "1"}, {"?", ""}, {"", "lo"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.arguments);
        CommandLines byName;
        CommandLines byLine;
        const bool nameOK = fTable->RunCommand(c.name, c.arguments, byName);
        const bool lineOK = fTable->RunCommandLine((std::string(c.name) + " " + c.arguments).c_str(), byLine);
        EXPECT_EQ(nameOK, lineOK);
        EXPECT_EQ(byName.GetLines(), byLine.GetLines());
        const CommandTable::Entry* command = CommandTable::Find(c.name);
        if (command) {
            CommandLines byEntry;
            EXPECT_EQ(fTable->Run(*command, c.arguments, byEntry), lineOK);
            EXPECT_EQ(byEntry.GetLines(), byLine.GetLines());
        }
    }
    CommandLines unknown;
    EXPECT_FALSE(fTable->RunCommand("zz", "", unknown));
    EXPECT_EQ(unknown.GetText(), "unknown command - use ? for help\n");
}

TEST_F(CommandTableTest, EveryCommandHasItsArgumentsAndOnlyKnownNamesAreFound)
{
    size_t count = 0;
    const CommandTable::Entry* entries = CommandTable::GetEntries(count);
    ASSERT_EQ(count, 18u);
    for (size_t i = 0; i < count; i++) {
        EXPECT_EQ(CommandTable::Find(entries[i].fName), &entries[i]);
        EXPECT_EQ(entries[i].fHostUse == CommandTable::eHostByArguments, entries[i].fTouchesHost != nullptr)
            << entries[i].fName;
    }
    EXPECT_EQ(CommandTable::GetArguments(*CommandTable::Find("lo")), "<driveno> <filename>");
    EXPECT_EQ(CommandTable::GetArguments(*CommandTable::Find("xc")), "<driveno1> <driveno2>");
    EXPECT_EQ(CommandTable::GetArguments(*CommandTable::Find("st")), "");
    EXPECT_EQ(CommandTable::Find("l"), nullptr);
    EXPECT_EQ(CommandTable::Find("?"), nullptr);
    EXPECT_EQ(CommandTable::Find("lox"), nullptr);
}

// A line that would take the result past its limit is dropped whole.
TEST(CommandLines, LinesBeyondTheLimitAreDroppedWhole)
{
    CommandLines lines;
    const std::string big(CommandResultSink::cMaxLength - 2, 'a');
    lines.AddLine(big.c_str());
    lines.AddLine("b");
    lines.AddLine("");
    lines.AddLine("");
    ASSERT_EQ(lines.GetLines().size(), 2u);
    EXPECT_EQ(lines.GetLines()[1], "");
    EXPECT_EQ(lines.GetText().size(), CommandResultSink::cMaxLength);
    lines.Clear();
    lines.AddLine("c");
    EXPECT_EQ(lines.GetText('|'), "c|");
}

} // namespace
