// A whole analyze run through the built binary with the Claude API engine, talking to a loopback
// fake Anthropic server that replays recorded event streams.
#include <gtest/gtest.h>

#include "base/json.h"
#include "support/fake_server.h"
#include "support/git_repo.h"
#include "support/test_support.h"

namespace quillora::testing {
namespace {

constexpr const char* kKey = "sk-ant-e2e-secret-0123456789";

class AnalyzeClaudeAPI : public ::testing::Test {
 protected:
  FakeServer server;
  TempDir home;
  TempDir work;

  void SetUp() override { configure(""); }

  // The run configuration points the engine at the fake server; `extra` adds keys.
  void configure(const std::string& extra) {
    work.write("config.json", "{\"anthropicBaseURL\": \"" + server.url() + "\"" + extra + "}");
  }

  void replay(FakeResponse response) { server.respond("POST", "/v1/messages", std::move(response)); }

  static FakeResponse recorded(const std::string& name) {
    return recordedEventStream(fixture("anthropic/" + name));
  }

  std::filesystem::path repo = sourceDir() / "examples" / "dungeon-game";

  RunResult analyze(std::vector<std::string> extra, bool withKey = true) {
    std::vector<std::string> args = {
        "analyze", "--config", "config.json", "--engine", "claude-api", "--repo", repo.string(),
        "--trace",
        (sourceDir() / "examples/crashes/unity-nullref.txt").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    RunOptions opts;
    opts.cwd = work.path();
    if (withKey) opts.env["ANTHROPIC_API_KEY"] = kKey;
    return runQuillora(home.path(), args, opts);
  }

  // The key may reach the server and nothing else.
  void expectNoKeyIn(const RunResult& r) {
    EXPECT_EQ(r.out.find(kKey), std::string::npos);
    EXPECT_EQ(r.err.find(kKey), std::string::npos);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
      if (entry.is_regular_file())
        EXPECT_EQ(readText(entry.path()).find(kKey), std::string::npos) << entry.path();
    }
  }
};

TEST_F(AnalyzeClaudeAPI, JsonReportWithEveryKeyGoesToItsFilesAndTheCallIsPriced) {
  replay(recorded("derived_fix_analysis_with_thinking.sse"));
  auto r = analyze({"--format", "json", "--out", "result.json", "--markdown-out", "report.md",
                    "--notes", "Happens right after loading an old save."});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");

  // Progress in its order on standard error.
  std::vector<std::string> lines = {
      "Note: the crash (stack trace, crash context, notes) and matching source code are sent to "
      "Anthropic (claude-opus-5-5). Running the Quillora command line counts as consent to that.\n",
      "Asking Claude API…\n",
      "Sent the trace, notes and ",
      "Claude API is thinking through the crash…\n",
      "Answered in ",
      "Wrote result.json\n",
      "Wrote report.md\n"};
  std::size_t at = 0;
  for (const auto& line : lines) {
    auto found = r.err.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << r.err;
    at = found + line.size();
  }

  // The request as the server got it: the key from the environment, the notes and the excerpts.
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("x-api-key"), kKey);
  auto body = base::Json::parse(requests[0].body);
  EXPECT_EQ(body["model"], "claude-opus-5-5");
  std::string user = body["messages"][0]["content"][0]["text"];
  EXPECT_NE(user.find("Happens right after loading an old save."), std::string::npos);
  EXPECT_NE(user.find("PlayerController.cs"), std::string::npos);

  auto doc = base::Json::parse(readText(work.path() / "result.json"));
  EXPECT_EQ(missingAnalyzeResultKeys(doc), std::vector<std::string>{});
  EXPECT_EQ(doc["ok"], true);
  EXPECT_EQ(doc["exitCode"], 0);
  EXPECT_EQ(doc["engine"]["name"], "claude-api");
  EXPECT_EQ(doc["engine"]["model"], "claude-opus-5-5");
  for (const char* key : {"symbolication", "historyRecordID", "branch", "verification"})
    EXPECT_TRUE(doc[key].is_null()) << key;
  EXPECT_EQ(doc["analysis"]["severity"], "high");
  EXPECT_FALSE(doc["contextFiles"].empty());
  EXPECT_EQ(doc["usage"]["inputTokens"], 1520);
  EXPECT_GT(doc["usage"]["outputTokens"].get<long long>(), 0);
  EXPECT_GT(doc["costUSD"].get<double>(), 0.0);

  std::string markdown = readText(work.path() / "report.md");
  EXPECT_EQ(markdown.rfind("# Quillora: " + doc["analysis"]["title"].get<std::string>() + "\n", 0),
            0u);

  // The ledger holds the call at the same price.
  auto cost = runQuillora(home.path(), {"cost", "--format", "json"});
  ASSERT_EQ(cost.exitCode, 0) << cost.err;
  auto month = base::Json::parse(cost.out);
  EXPECT_DOUBLE_EQ(month["costUSD"].get<double>(), doc["costUSD"].get<double>());
  expectNoKeyIn(r);
}

TEST_F(AnalyzeClaudeAPI, TextReportCarriesTheUsageLine) {
  replay(recorded("derived_fix_analysis_with_thinking.sse"));
  auto r = analyze({});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("NullReferenceException in `InventoryPanel.Refresh()`"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(" tokens (1520 in, "), std::string::npos) << r.out;
}

TEST_F(AnalyzeClaudeAPI, TransportFailuresEndTheRunWithTheirTextAndAreStillRecorded) {
  FakeResponse cut = recorded("derived_fix_analysis_with_thinking.sse");
  cut.cutOffAfter = cut.body.find("event: content_block_start");
  replay(cut);
  auto r = analyze({"--format", "json"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("quillora: error: Couldn't reach 127.0.0.1: the connection closed before "
                       "the response was complete\n"),
            std::string::npos)
      << r.err;
  auto failure = base::Json::parse(r.out);
  EXPECT_EQ(failure["exitCode"], 1);
  EXPECT_NE(failure["error"].dump().find("connection closed"), std::string::npos);

  // A server that goes quiet mid-answer is given up after the configured time.
  FakeServer quiet;
  FakeResponse stall = recorded("sdkpy_basic_response.sse");
  stall.stallAfter = stall.body.find("event: message_delta");
  quiet.respond("POST", "/v1/messages", stall);
  work.write("config.json",
             "{\"anthropicBaseURL\": \"" + quiet.url() + "\", \"apiTimeoutSeconds\": 1}");
  r = analyze({});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("quillora: error: Couldn't reach 127.0.0.1: the server sent nothing for 1 "
                       "second\n"),
            std::string::npos)
      << r.err;

  // Both failed calls are in the ledger: tokens were spent.
  auto cost = runQuillora(home.path(), {"cost", "--format", "json"});
  ASSERT_EQ(cost.exitCode, 0) << cost.err;
  EXPECT_NE(cost.out.find("\"calls\": 2"), std::string::npos) << cost.out;
}

TEST_F(AnalyzeClaudeAPI, APIErrorsAndAMissingKeyAreExplained) {
  replay(recorded("issue_litellm4562_midstream_api_error.sse"));
  auto r = analyze({});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("quillora: error: Claude API error: Internal server error\n"),
            std::string::npos)
      << r.err;

  auto missing = analyze({}, false);
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("\nOn the command line, set ANTHROPIC_API_KEY\n"), std::string::npos)
      << missing.err;
  EXPECT_EQ(server.requests().size(), 1u);  // nothing went out without a key
}

TEST_F(AnalyzeClaudeAPI, TheMonthlyBudgetWarnsThenBlocksBeforeTheCall) {
  replay(recorded("derived_fix_analysis_with_thinking.sse"));
  configure(", \"cost\": {\"monthlyBudget\": 0.01, \"budgetMode\": \"warn\"}");
  ASSERT_EQ(analyze({}).exitCode, 0);
  auto warned = analyze({});
  EXPECT_EQ(warned.exitCode, 0) << warned.err;
  EXPECT_NE(warned.err.find("quillora: warning: This month's AI spending ($"), std::string::npos)
      << warned.err;

  configure(", \"cost\": {\"monthlyBudget\": 0.01, \"budgetMode\": \"block\"}");
  auto blocked = analyze({"--format", "json"});
  EXPECT_EQ(blocked.exitCode, 3) << blocked.err;
  EXPECT_NE(blocked.err.find("quillora: error: This month's AI budget is used up ($"),
            std::string::npos)
      << blocked.err;
  EXPECT_EQ(base::Json::parse(blocked.out)["exitCode"], 3);
  EXPECT_EQ(server.requests().size(), 2u);  // the blocked run sent nothing
}

TEST_F(AnalyzeClaudeAPI, TheAnswersPatchBecomesACommitOnAFixBranchThatTheHistoryRemembers) {
  GitSandbox sandbox;
  GitRepo game;
  // The recorded answer patches lines 41–45 of this file.
  std::string filler;
  for (int line = 1; line <= 40; ++line) filler += "// line " + std::to_string(line) + "\n";
  game.commit("Assets/Scripts/UI/InventoryPanel.cs",
              filler + "void Refresh()\n{\n    var count = save.Items.Count;\n"
                       "    label.text = count.ToString();\n}\n",
              "Inventory panel");
  repo = game.root();
  replay(recorded("derived_fix_analysis_with_thinking.sse"));

  auto r = analyze({"--branch", "--save-history", "--format", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto doc = base::Json::parse(r.out);
  const auto& branch = doc["branch"];
  ASSERT_TRUE(branch.is_object()) << r.out;
  EXPECT_EQ(branch["method"], "patch");
  EXPECT_EQ(branch["baseRef"], "main");
  EXPECT_EQ(branch["filesChanged"], base::Json({"Assets/Scripts/UI/InventoryPanel.cs"}));
  EXPECT_NE(branch["diffStat"].get<std::string>().find("1 insertion"), std::string::npos);
  std::string name = branch["name"];
  EXPECT_EQ(name.rfind("fix/crash-nullreferenceexception-in-inventorypanel", 0), 0u) << name;

  // The user is on the fix branch with the change committed, nothing pushed, nothing left over.
  EXPECT_EQ(game.git({"branch", "--show-current"}), name);
  EXPECT_EQ(game.git({"rev-parse", "HEAD"}), branch["commit"]);
  EXPECT_EQ(game.git({"status", "--porcelain"}), "");
  EXPECT_NE(game.read("Assets/Scripts/UI/InventoryPanel.cs").find("save.Items?.Count ?? 0"),
            std::string::npos);

  auto record = runQuillora(home.path(), {"history", "show", doc["historyRecordID"], "--format",
                                          "json"});
  ASSERT_EQ(record.exitCode, 0) << record.err;
  EXPECT_NE(record.out.find("\"" + name + "\""), std::string::npos) << record.out;
}

}  // namespace
}  // namespace quillora::testing
