// The update service end to end: status command, passes against the loopback feed, the loop.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <future>
#include <thread>

#include "orv_update/exit_handling.h"
#include "platform/core/system.h"
#include "service_fixture.h"

namespace halvix::test {
namespace {

using orv_update::UpdateState;
using orv_update::UpdateStatus;

std::string status_json(const UpdateStatus& status) {
  std::string out;
  EXPECT_TRUE(orv_update::serialize_update_status(status, out));
  return out;
}

// Serializes into a fresh string and fails the current test if serialize_update_status reports
// failure, so callers only compare text.
TEST(UpdateStatusJson, TheTwoShapesAndEscaping) {
  // With no version the "version" member is JSON null, not an empty string; with one it is a
  // quoted string.
  EXPECT_EQ(status_json({UpdateState::None, std::nullopt}), R"({"state":"none","version":null})");
  EXPECT_EQ(status_json({UpdateState::Ready, "2.0.3"}), R"({"state":"ready","version":"2.0.3"})");
  EXPECT_EQ(status_json({UpdateState::Ready, "a\"b\\c\n\x01"}), R"({"state":"ready","version":"a\"b\\c\n\u0001"})");
  // The serializer appends to what the buffer already holds, so the default-constructed status
  // lands after "prefix".
  std::string out = "prefix";  // appends
  ASSERT_TRUE(orv_update::serialize_update_status({}, out));
  EXPECT_EQ(out, R"(prefix{"state":"none","version":null})");
}

class UpdateServiceTest : public UpdateServiceFixture {
 protected:
  // Calls the dispatcher as the platform would; yields whether it handled the call and the reply.
  std::pair<bool, std::optional<nlohmann::json>> command(const std::string& name) {
    platform::CommandCall call;
    call.app = app;
    call.command = name;
    // Carries an argument the status command has no use for; the tests still expect a reply, so
    // extra arguments must not make it refuse the call.
    call.args = platform::CallArguments(nlohmann::json{{"ignored", true}});
    std::optional<nlohmann::json> reply;
    int replies = 0;
    // Counts every reply but keeps only successful ones, so reply stays empty when the result is
    // an error.
    call.reply = [&](Result<nlohmann::json> r) {
      ++replies;
      if (r) reply = *r;
    };
    bool handled = orv_update::dispatch_app_command(call);
    // A handled call must reply exactly once and an unhandled one never, so a dispatcher that
    // answers twice or not at all fails here.
    EXPECT_EQ(replies, handled ? 1 : 0);
    return {handled, reply};
  }
};

TEST_F(UpdateServiceTest, StatusCommandAnswersNoneThenTheDownloadedVersion) {
  // Not registered: the "none" status, no error.
  auto before = command("orv_update_status");
  ASSERT_TRUE(before.first);
  // nlohmann::json keeps object members sorted by key, so the dump order matches the serializer's
  // state-then-version order.
  EXPECT_EQ(before.second->dump(), R"({"state":"none","version":null})");

  ready();
  publish("2.0.3");
  EXPECT_EQ(loop_once(), "orv-update: 2.0.3 downloaded, installs on quit\n");
  for (int i = 0; i < 2; ++i) {  // reading does not consume the pending update
    auto after = command("orv_update_status");
    ASSERT_TRUE(after.first);
    EXPECT_EQ(after.second->dump(), R"({"state":"ready","version":"2.0.3"})");
  }
  // Names are matched exactly: a truncated name, a trailing space, another letter case and a
  // prefixed form all go unhandled, and command() checks that none of them replied.
  for (const char* name : {"orv_update_statu", "orv_update_status ", "ORV_UPDATE_STATUS", "plugin:x|orv_update_status"})
    EXPECT_FALSE(command(name).first) << name;
}

TEST_F(UpdateServiceTest, APassDownloadsVerifiesStoresPrintsAndEmits) {
  ready();
  publish("2.0.3");
  EXPECT_EQ(loop_once(), "orv-update: 2.0.3 downloaded, installs on quit\n");
  EXPECT_EQ(pending_version(), "2.0.3");
  {
    // ready() is called again only to reach the registered state; the pending package is read
    // under its lock and must equal the served package byte for byte.
    auto r = ready();
    std::lock_guard lock(r->lock);
    EXPECT_EQ(r->pending->bytes, make_bundle_package("2.0.3"));
  }
  auto s = scripts();
  ASSERT_EQ(s.size(), 1u);
  // One download emits one script, carrying the same JSON the status command returns.
  EXPECT_NE(s[0].find(R"({"state":"ready","version":"2.0.3"})"), std::string::npos) << s[0];
  const auto log = server->requests();
  // Exactly two requests, the feed and then the package. Each log line is path, Accept and
  // User-Agent joined by tabs, so the prefixes check each request's Accept header and the feed
  // request's User-Agent.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[0].starts_with("/latest.json\tapplication/json\thalvix-updater/")) << log[0];
  EXPECT_TRUE(log[1].starts_with("/pkg-2.0.3.tar.gz\tapplication/octet-stream\t")) << log[1];
}

TEST_F(UpdateServiceTest, LaterPassesReplaceOnlyWithADifferentVersion) {
  ready();
  publish("2.0.3");
  EXPECT_EQ(loop_once(), "orv-update: 2.0.3 downloaded, installs on quit\n");
  // The same version again: no download, no line, no event.
  EXPECT_EQ(loop_once(), "");
  // Still one package request: the pass compared the offered version with the pending one and
  // fetched nothing.
  EXPECT_EQ(package_requests(), 1);
  EXPECT_EQ(scripts().size(), 1u);
  publish("2.0.4");
  EXPECT_EQ(loop_once(), "orv-update: 2.0.4 downloaded, installs on quit\n");
  EXPECT_EQ(pending_version(), "2.0.4");
  publish("2.0.2");  // below the pending one but above the current one: replaces it
  EXPECT_EQ(loop_once(), "orv-update: 2.0.2 downloaded, installs on quit\n");
  EXPECT_EQ(pending_version(), "2.0.2");
  server->serve("latest.json", "", 204);  // the feed stops offering: the pending update stays
  EXPECT_EQ(loop_once(), "");
  EXPECT_EQ(pending_version(), "2.0.2");
  // One script per download (2.0.3, 2.0.4, 2.0.2); the same-version pass and the 204 pass emitted
  // none.
  EXPECT_EQ(scripts().size(), 3u);
}

TEST_F(UpdateServiceTest, NoUpdateCases) {
  ready();
  struct Case {
    const char* name;
    std::function<void()> serve;
  };
  const std::vector<Case> cases = {
      {"204", [&] { server->serve("latest.json", "", 204); }},
      {"equal version", [&] { publish("1.0.1"); }},
      {"lower version", [&] { publish("1.0.0"); }},
      {"pre-release of the current", [&] { publish("1.0.1-rc.1"); }},
  };
  // Each case changes the feed and clears the request log, so package_requests counts only this
  // pass; every pass must stay silent and leave nothing pending.
  for (const auto& c : cases) {
    c.serve();
    server->clear_log();
    EXPECT_EQ(loop_once(), "") << c.name;
    EXPECT_EQ(pending_version(), std::nullopt) << c.name;
    EXPECT_EQ(package_requests(), 0) << c.name;
  }
  // None of the four passes emitted.
  EXPECT_TRUE(scripts().empty());
}

TEST_F(UpdateServiceTest, LeadingVIsDroppedFromTheVersionText) {
  ready();
  // The feed announces "v1.0.2"; both the printed line and the pending version carry the bare
  // 1.0.2.
  publish("1.0.2", "v1.0.2");
  EXPECT_EQ(loop_once(), "orv-update: 1.0.2 downloaded, installs on quit\n");
  EXPECT_EQ(pending_version(), "1.0.2");
}

TEST_F(UpdateServiceTest, PlainPlatformKeyIsTheFallback) {
  ready();
  const std::string package = make_bundle_package("2.0.3");
  // sign_file signs a file on disk, so the package is written out before it is signed.
  write_file(keys->path() / "p.tar.gz", package);
  server->serve("p.tar.gz", package);
  // The feed lists only platform_key(false), "linux-<processor>", so the pass must fall back from
  // the "-app" key to find its entry.
  server->serve("latest.json", nlohmann::json{{"version", "2.0.3"},
                                              {"platforms",
                                               {{platform_key(false), {{"url", server->url("p.tar.gz")},
                                                                   {"signature", sign_file(*key, keys->path() / "p.tar.gz")}}}}}}
                                   .dump());
  EXPECT_EQ(loop_once(), "orv-update: 2.0.3 downloaded, installs on quit\n");
}

TEST_F(UpdateServiceTest, FailuresPrintOneLineAndLeaveReadyAlone) {
  // A pending update from an earlier pass must survive every failure.
  publish("2.0.9");
  ready();
  ASSERT_EQ(loop_once(), "orv-update: 2.0.9 downloaded, installs on quit\n");
  const std::string prefix = "orv-update: check failed: ";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"404 on the only address", [&] { server->serve("latest.json", "{}", 404); },
       "Could not fetch a valid release JSON from the remote"},
      {"feed without required member", [&] { server->serve("latest.json", R"({"url":"x"})"); }, "missing field `version`"},
      {"no entry for this platform",
       [&] {
         // Another system's packages, and this system's for another processor.
         const std::string other_machine = machine_name() == "x86_64" ? "aarch64" : "x86_64";
         // The URL and signature are never reached, because no key in this feed matches the
         // machine's processor and system.
         const nlohmann::json entry = {{"url", "https://localhost/x"}, {"signature", "s"}};
         server->serve("latest.json", nlohmann::json{{"version", "3.0.0"},
                                                     {"platforms",
                                                      {{"darwin-" + machine_name() + "-app", entry},
                                                       {"darwin-" + machine_name(), entry},
                                                       {"linux-" + other_machine + "-app", entry},
                                                       {"linux-" + other_machine, entry}}}}
                                          .dump());
       },
       "None of the fallback platforms `[\"" + platform_key() + "\", \"" + platform_key(false) +
           "\"]` were found in the response `platforms` object"},
      {"package 404",
       [&] {
         publish("3.0.0");
         server->serve("pkg-3.0.0.tar.gz", "gone", 404);
       },
       "`Download request failed with status: 404 Not Found`"},
      {"signed with another key", [&] { publish("3.0.0", {}, {}, other); },
       "The signature was created with a different key than the one provided"},
      {"signed for another version", [&] { publish("3.0.0", {}, "timestamp:1\tversion:2.0.2"); },
       "The update was signed for version 2.0.2 but the update endpoint announced version 3.0.0. The endpoint "
       "response may have been tampered with to force installing a different release."},
      {"variable without a scheme",
       [&] {
         publish("3.0.0");
         // An address without a scheme is rejected as relative before any request is made.
         setenv("ORV_UPDATE_FEED", "hlv-desktop/latest.json", 1);
       },
       "ORV_UPDATE_FEED: relative URL without a base"},
      {"variable with plain http", [&] { setenv("ORV_UPDATE_FEED", "http://localhost/latest.json", 1); },
       "The configured updater endpoint must use a secure protocol like `https`."},
      {"no bundle around the executable", [&] { exe = dir.path() / "bin" / "halvix"; },
       "Failed to determine updater package extract path."},
      {"feed server stalls",
       [&] {
         server->serve("latest.json", "{}");
         // The server stalls on this path; the message's 2 seconds match the stall window of the
         // client options.
         server->misbehave("latest.json", "stall");
       },
       "the transfer stalled: nothing received for 2 seconds"},
      {"feed over its cap", [&] { server->serve("latest.json", std::string(5 << 20, ' ') + "{}"); },
       "the response body is larger than the limit of 4194304 bytes"},
      // The caps hold for a body that is used; a failed answer counts by its status alone.
      {"404 feed with a body over the feed cap", [&] { server->serve("latest.json", std::string(5 << 20, ' '), 404); },
       "Could not fetch a valid release JSON from the remote"},
      {"404 feed with an endless body",
       [&] {
         // A 404 whose body never ends still fails by its status alone; the pass does not wait for
         // the body.
         server->serve("latest.json", "x", 404);
         server->misbehave("latest.json", "endless");
       },
       "Could not fetch a valid release JSON from the remote"},
      {"package announcing more than its cap",
       [&] {
         publish("3.0.0");
         // 2147483648 is 2^31 bytes, far above the 100663296-byte package limit named in the
         // expected message.
         server->misbehave("pkg-3.0.0.tar.gz", "length 2147483648");
       },
       "the response body is larger than the limit of 100663296 bytes"},
      {"package 404 announcing more than the package cap",
       [&] {
         publish("3.0.0");
         server->serve("pkg-3.0.0.tar.gz", "x", 404);
         server->misbehave("pkg-3.0.0.tar.gz", "length 2147483648");
       },
       "`Download request failed with status: 404 Not Found`"},
  };
  // Each case arranges a failure on top of the first pass's state. The feed variable and the
  // executable path are restored afterwards, so those two settings do not carry into the next
  // case.
  for (const auto& c : cases) {
    const fs::path saved_exe = exe;
    c.arrange();
    // Every failure prints exactly one line: the fixed prefix, the message and a newline.
    EXPECT_EQ(loop_once(), prefix + c.text + "\n") << c.name;
    // The 2.0.9 downloaded before the loop must still be pending after each failure.
    EXPECT_EQ(pending_version(), "2.0.9") << c.name;
    unsetenv("ORV_UPDATE_FEED");
    exe = saved_exe;
  }
  EXPECT_EQ(scripts().size(), 1u);  // only the first pass emitted
}

TEST_F(UpdateServiceTest, FeedVariableReplacesTheConfiguredFeed) {
  ready();
  publish("2.0.3");
  // An empty ORV_UPDATE_FEED counts as unset, so the configured feed is used.
  setenv("ORV_UPDATE_FEED", "", 1);  // empty: the configured feed
  EXPECT_EQ(loop_once(), "orv-update: 2.0.3 downloaded, installs on quit\n");

  publish("2.0.5", {}, {}, nullptr, "other/feed.json");
  // With the configured feed answering 204, only the variable's feed can yield 2.0.5.
  server->serve("latest.json", "", 204);
  server->clear_log();
  setenv("ORV_UPDATE_FEED", server->url("other/feed.json").c_str(), 1);
  EXPECT_EQ(loop_once(), "orv-update: 2.0.5 downloaded, installs on quit\n");
  // After the log was cleared, no request reached /latest.json, so the variable fully replaced the
  // configured address.
  for (const auto& line : server->requests()) EXPECT_FALSE(line.starts_with("/latest.json")) << line;
}

TEST_F(UpdateServiceTest, LoopRunsAtOnceThenSleepsTheIntervalAfterEveryPass) {
  server->serve("latest.json", "{}", 404);  // every pass fails
  orv_update::UpdateLoopOptions loop;
  loop.check = options();
  // The default interval is 21600 seconds, that is six hours.
  EXPECT_EQ(loop.interval, std::chrono::seconds(21600));
  std::vector<std::string> events;
  // Records the interval and the number of requests seen so far, then returns whether to go on:
  // true after the first two passes, false after the third.
  loop.sleep = [&](std::chrono::seconds interval) {
    events.push_back("sleep " + std::to_string(interval.count()) + " after " + std::to_string(server->requests().size()));
    return events.size() < 3;
  };
  ::testing::internal::CaptureStderr();
  orv_update::run_update_loop(app, loop);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // "after 1" on the first sleep shows that the loop checks once before it ever sleeps, then runs
  // one pass per sleep.
  EXPECT_EQ(events, (std::vector<std::string>{"sleep 21600 after 1", "sleep 21600 after 2", "sleep 21600 after 3"}));
  const std::string line = "orv-update: check failed: Could not fetch a valid release JSON from the remote\n";
  EXPECT_EQ(err, line + line + line);
}

void ignore_signal(int) {}

TEST(UpdateLoopSleep, ASignalDoesNotShortenTheInterval) {
  struct sigaction action {};
  action.sa_handler = ignore_signal;  // no SA_RESTART: nanosleep returns EINTR
  struct sigaction previous {};
  // Keeps the previous action so it can be restored at the end, since signal dispositions are
  // process-wide.
  sigaction(SIGUSR1, &action, &previous);
  std::atomic<bool> done = false;
  const auto start = std::chrono::steady_clock::now();
  std::thread sleeper([&] {
    orv_update::sleep_full_interval(std::chrono::seconds(1));
    done = true;
  });
  // Sends up to five signals 100 ms apart into the sleeping thread, stopping once it has returned;
  // each one interrupts the sleep, and sleep_full_interval must go back to sleeping for the time
  // left.
  for (int i = 0; i < 5 && !done; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pthread_kill(sleeper.native_handle(), SIGUSR1);
  }
  sleeper.join();
  // Measured on the steady clock from before the thread started, the full second must have passed
  // despite the interruptions.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  sigaction(SIGUSR1, &previous, nullptr);
}

TEST_F(UpdateServiceTest, StartRegistersReadyAndRunsTheLoopOnItsOwnThread) {
  publish("2.0.3");
  std::promise<std::string> thread_name;
  orv_update::UpdateLoopOptions loop;
  loop.check = options();
  loop.sleep = [&](std::chrono::seconds) {
    // The sleep hook runs on the loop's thread, so it reports that thread's name; returning false
    // ends the loop after one pass.
    thread_name.set_value(platform::current_thread_name());
    return false;
  };
  ::testing::internal::CaptureStderr();
  orv_update::start_update_service(app, loop);
  auto future = thread_name.get_future();
  // Waits at most 60 seconds, so a loop that never starts fails the test instead of hanging it.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(future.get(), "orv-update");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "orv-update: 2.0.3 downloaded, installs on quit\n");
  EXPECT_EQ(pending_version(), "2.0.3");

  // A second start keeps the registered value.
  auto registered = platform::lookup_state<orv_update::Ready>(app);
  std::promise<void> second_pass;
  loop.sleep = [&](std::chrono::seconds) {
    second_pass.set_value();
    return false;
  };
  // The feed now offers nothing, so the second loop's pass must leave the first download pending.
  server->serve("latest.json", "", 204);
  orv_update::start_update_service(app, loop);
  // The lookup yields the same value as before, so the second start reused the registered Ready
  // rather than replacing it.
  EXPECT_EQ(platform::lookup_state<orv_update::Ready>(app), registered);
  EXPECT_EQ(second_pass.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(pending_version(), "2.0.3");
}

// The status command, passes of the update thread and the exit step share `Ready` (run under TSan).
TEST_F(UpdateServiceTest, StatusPassAndExitRace) {
  ready();
  std::atomic<int> passes = 0;
  std::atomic<bool> stop = false;
  // Publishes 2.0.3 through 2.0.6 in turn, with one pass each, and expects every pass to succeed.
  std::thread updater_thread([&] {
    for (int i = 3; i <= 6; ++i) {
      publish("2.0." + std::to_string(i));
      EXPECT_TRUE(orv_update::run_update_check(app, options()));
      ++passes;
    }
  });
  // Reads the status without pause; each reply must have one of the two shapes, with a null
  // version exactly when the state is "none", whatever the updater is writing at that moment.
  std::thread page_thread([&] {
    while (!stop) {
      auto reply = command("orv_update_status");
      ASSERT_TRUE(reply.first);
      const auto state = reply.second->at("state").get<std::string>();
      EXPECT_TRUE(state == "none" || state == "ready") << state;
      EXPECT_EQ(reply.second->at("version").is_null(), state == "none");
    }
  });
  while (passes < 2) std::this_thread::yield();
  ::testing::internal::CaptureStderr();
  // The exit event comes after at least two passes, so some 2.0.x is pending and gets installed
  // while the updater thread may still be downloading.
  orv_update::on_run_event(app, platform::RunEvent{platform::RunEventKind::Exit, 0});
  const std::string installed = ::testing::internal::GetCapturedStderr();
  updater_thread.join();
  // stop is set only after the updater thread has finished, so the status reads overlap every
  // pass.
  stop = true;
  page_thread.join();
  // Which version gets installed depends on timing, so only the shape of the line is checked.
  EXPECT_TRUE(installed.starts_with("orv-update: 2.0.")) << installed;
  EXPECT_TRUE(installed.ends_with(" installed\n")) << installed;
  EXPECT_EQ(pending_version(), "2.0.6");  // a later download is stored, never installed
}

}  // namespace
}  // namespace halvix::test
