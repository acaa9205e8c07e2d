// The bridge's pipe ends stay out of the plug-in's own child processes, under Wine: a plug-in
// that starts a helper process with handle inheritance (as plug-ins do to run a tool and read its
// output) and then ends the bridge's process without the acknowledgement (it calls ExitProcess,
// or crashes) leaves the parent a pipe whose end it sees at once, while the helper lives on.
//
// The parent here is written out by hand with plain blocking ReadFile and WriteFile calls, as the
// protocol allows a parent to read: nothing in it notices that the bridge has ended, so only the
// end of the pipe can end the read.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/e2e/busy_support.h"

namespace busytest {
namespace {

std::string HexHandle(HANDLE handle) {
  char text[16];
  std::snprintf(text, sizeof text, "%x",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle)));
  return text;
}

struct BlockingRead {
  HANDLE pipe;
  char byte = 0;
  BOOL ok = FALSE;
  DWORD moved = 0;
  DWORD error = 0;
};

DWORD WINAPI ReadOneByte(void* argument) {
  auto* read = static_cast<BlockingRead*>(argument);
  read->ok = ReadFile(read->pipe, &read->byte, 1, &read->moved, nullptr);
  read->error = read->ok ? 0 : GetLastError();
  return 0;
}

bool WriteAll(HANDLE pipe, const std::string& bytes) {
  DWORD written = 0;
  return WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

TEST(PluginChildProcess, TheParentSeesThePipesEndWhenTheBridgeEndsWithoutAnAnswer) {
  const std::string dir = pwtest::PreparePluginDirectory("busy-child-plugin");
  ASSERT_FALSE(dir.empty());
  struct Case {
    const char* name;
    const char* option;
    uint32_t exitCode;
  } cases[] = {
      {"the plug-in calls ExitProcess in WritePcm", "exit-in-write", 7},
      {"the plug-in crashes in WritePcm", "crash-in-write", 0xC0000005u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string log = pwtest::MakeTempDir("busy-child-log") + "\\aac.log";
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE bridgeRead = nullptr, parentWrite = nullptr, parentRead = nullptr, bridgeWrite = nullptr;
    ASSERT_TRUE(CreatePipe(&bridgeRead, &parentWrite, &inherit, 0));
    ASSERT_TRUE(CreatePipe(&parentRead, &bridgeWrite, &inherit, 0));
    SetHandleInformation(parentWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(parentRead, HANDLE_FLAG_INHERIT, 0);

    std::string command =
        "\"" + pwtest::BridgePath() + "\" " + HexHandle(bridgeRead) + " " + HexHandle(bridgeWrite);
    std::string env =
        pwtest::EnvironmentBlockWith({{"PWAAC_LOG", log},
                                      {"PWAAC_OPTIONS", std::string("child,") + c.option},
                                      {"PWAAC_CHILD", LingerCommand(30000)}});
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION bridge = {};
    ASSERT_TRUE(CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, &env[0], nullptr,
                               &startup, &bridge));
    CloseHandle(bridge.hThread);
    CloseHandle(bridgeRead);
    CloseHandle(bridgeWrite);

    ASSERT_TRUE(WriteAll(parentWrite, pwtest::Request(dir + "\\child.m4a", 0, "")));
    BlockingRead status{parentRead};
    ReadOneByte(&status);
    ASSERT_TRUE(status.ok && status.moved == 1 && status.byte == 0) << "no status byte 0";
    const pwtest::PluginLog started = pwtest::ReadPluginLog(log);
    const std::string child = started.Starting("child pid=");
    ASSERT_FALSE(child.empty()) << pwtest::Join(started.lines);
    const uint32_t childId = std::strtoul(child.c_str() + 10, nullptr, 10);

    // The chunk ends the bridge; the read of the acknowledgement must fail at once.
    ASSERT_TRUE(
        WriteAll(parentWrite, pwtest::PcmCommand(pwtest::Tone(0.1)) + pwtest::FinishCommand()));
    const ULONGLONG sent = GetTickCount64();
    BlockingRead ack{parentRead};
    HANDLE reader = CreateThread(nullptr, 0, ReadOneByte, &ack, 0, nullptr);
    ASSERT_NE(reader, nullptr);
    const bool ended = WaitForSingleObject(reader, 5000) == WAIT_OBJECT_0;
    const DWORD waited = static_cast<DWORD>(GetTickCount64() - sent);
    const bool childAlive = pwtest::ProcessRunning(childId);
    std::printf("%s: the read of the acknowledgement %s after %lu ms\n", c.name,
                ended ? "failed" : "still waited", static_cast<unsigned long>(waited));
    EXPECT_TRUE(ended) << "the read still waits while the plug-in's child lives";
    EXPECT_LE(waited, 1000u);
    EXPECT_TRUE(childAlive) << "the child ended: the test proves nothing";
    EXPECT_FALSE(WriteAll(parentWrite, pwtest::FinishCommand()))
        << "the bridge's read end lives on in the plug-in's child";

    // Ending the child ends a read that still waits, and then everything of this case.
    pwtest::KillProcess(childId);
    WaitForSingleObject(reader, 10000);
    CloseHandle(reader);
    EXPECT_FALSE(ack.ok);
    EXPECT_EQ(ack.error, static_cast<DWORD>(ERROR_BROKEN_PIPE));
    ASSERT_EQ(WaitForSingleObject(bridge.hProcess, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(bridge.hProcess, &code);
    EXPECT_EQ(code, c.exitCode);
    CloseHandle(bridge.hProcess);
    CloseHandle(parentRead);
    CloseHandle(parentWrite);
  }
}

}  // namespace
}  // namespace busytest
