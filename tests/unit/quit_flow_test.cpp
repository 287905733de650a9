// The tray's Quit as every platform runs it: which commands count, forced
// and ordinary quits, the clean-up, the question's texts, the shown flag and
// a question that nobody can be asked.
#include "desktop/quit_flow.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/log/log.h"
#include "desktop/systray_const.h"
#include "log_capture.h"

namespace tandril::desktop {
namespace {

using test::LogCapture;
namespace sc = systray_const;
using Outcome = QuitFlow::Outcome;

// Drives QuitFlow::on_command with scripted parts and compares the outcome with the exact order of
// side effects. A Recorder supplies the clean-up, exit and forced-exit callbacks, and a
// ScriptedQuestion stands in for the dialog. Both append to the same events vector, so one list
// shows how callbacks and questions interleave. The callbacks capture the Recorder's address and
// the question keeps a reference to its vector, so the Recorder has to outlive the flow and the
// question and must stay where it is.
struct Recorder {
    std::vector<std::string> events;
    std::vector<std::string> open_files;
    QuitServices services() {
        return QuitServices{[this] {
                                events.push_back("cleanup");
                                return open_files;
                            },
                            [this] { events.push_back("exit"); },
                            [this] { events.push_back("force_exit"); }};
    }
};

// Answers with a fixed value and keeps every title and message it was given. An answer of
// std::nullopt plays the platform on which nobody can be asked, which is different from false, the
// user's no.
class ScriptedQuestion : public QuitQuestion {
  public:
    explicit ScriptedQuestion(std::optional<bool> answer, std::vector<std::string>& events)
        : answer_(answer), events_(events) {}
    // The event and the texts are recorded before during_ask runs, so they survive when that hook
    // throws, and anything the hook triggers appears after "ask" in the list.
    std::optional<bool> ask(const std::string& title, const std::string& message) override {
        events_.push_back("ask");
        titles.push_back(title);
        messages.push_back(message);
        if (during_ask) during_ask();
        return answer_;
    }
    std::vector<std::string> titles, messages;
    std::function<void()> during_ask;

  private:
    std::optional<bool> answer_;
    std::vector<std::string>& events_;
};

// One row of the table: the command and its parameter, the files the clean-up reports as open, the
// scripted answer, and what must follow. In rows that never reach the question the answer has no
// effect; the forced row sets it to false to show that a no could not stop that quit.
struct CommandCase {
    const char* name;
    long command_id;
    std::intptr_t force_param;
    std::vector<std::string> open_files;
    std::optional<bool> answer;
    Outcome outcome;
    std::vector<std::string> events;
    const char* log_line;
};

TEST(QuitFlow, CommandsTable) {
    const long quit = sc::CMD_EXIT_ID;
    const CommandCase cases[] = {
        {"another id only logs",
         1001,
         0,
         {},
         true,
         Outcome::InvalidCommand,
         {},
         "invalid command id: 1001"},
        {"no default item (-1)",
         -1,
         0,
         {},
         true,
         Outcome::InvalidCommand,
         {},
         "invalid command id: -1"},
        {"forced quit asks nothing",
         quit,
         sc::CMD_EXIT_PARAM_FORCE,
         {"a.docx"},
         false,
         Outcome::Forced,
         {"cleanup", "force_exit"},
         "received forced quit signal"},
        {"another parameter is not forced",
         quit,
         1,
         {},
         true,
         Outcome::Quit,
         {"cleanup", "ask", "exit"},
         "received quit signal from user"},
        {"yes stops the engine",
         quit,
         0,
         {},
         true,
         Outcome::Quit,
         {"cleanup", "ask", "exit"},
         "received quit signal from user"},
        {"no keeps the agent",
         quit,
         0,
         {},
         false,
         Outcome::Aborted,
         {"cleanup", "ask"},
         "Quit aborted by user"},
        {"nobody to ask, nothing open: quits",
         quit,
         0,
         {},
         std::nullopt,
         Outcome::Quit,
         {"cleanup", "ask", "exit"},
         "received quit signal from user"},
        {"nobody to ask, files open: stays",
         quit,
         0,
         {"a.docx"},
         std::nullopt,
         Outcome::Aborted,
         {"cleanup", "ask"},
         "received quit signal from user"},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each row, because several rows expect the same log line and an earlier row's
        // entry would otherwise satisfy the check.
        LogCapture::instance().clear();
        Recorder recorder;
        recorder.open_files = c.open_files;
        QuitFlow flow(recorder.services());
        ScriptedQuestion question(c.answer, recorder.events);
        EXPECT_EQ(flow.on_command(c.command_id, c.force_param, question), c.outcome);
        // Compares the whole list, so a surplus call fails as well as a missing one. For the
        // forced row it is cleanup then force_exit, with no "ask" between them and no ordinary
        // exit.
        EXPECT_EQ(recorder.events, c.events);
        EXPECT_TRUE(LogCapture::instance().has(log::INFO_LEVEL, "SYSTRAY ", c.log_line));
        // The flag must be down after every outcome, including the rows that never asked.
        EXPECT_FALSE(flow.shown());
    }
}

TEST(QuitFlow, QuestionNamesTheOpenFilesOnePerLine) {
    struct Case {
        std::vector<std::string> open;
        std::string message;
    };
    // An empty list gives the bare question. With files, each name is followed by a newline, and
    // one more newline and a space precede the question, so "a.docx" and "b c.xlsx" end in "b
    // c.xlsx\n\n Do you really want to Quit?".
    const Case cases[] = {
        {{}, "Do you really want to Quit?"},
        {{"a.docx", "b c.xlsx"},
         "Following files are currently open and will not be saved to Brolda. \n\na.docx\nb "
         "c.xlsx\n\n Do you really want to Quit?"},
    };
    for (const Case& c : cases) {
        Recorder recorder;
        recorder.open_files = c.open;
        QuitFlow flow(recorder.services());
        ScriptedQuestion question(false, recorder.events);
        flow.on_command(sc::CMD_EXIT_ID, 0, question);
        // Asserted rather than expected, since the next lines index the first title and message
        // and would read past the end if nothing had been asked.
        ASSERT_EQ(question.messages.size(), 1u);
        EXPECT_EQ(question.titles[0], "Brolda Tandril Alert");
        EXPECT_EQ(question.messages[0], c.message);
    }
}

// A second Quit while the question is open (a nested message loop delivers
// it) runs its clean-up and stops there; the first question goes on.
TEST(QuitFlow, SecondQuitWhileAskingStopsAfterCleanup) {
    Recorder recorder;
    QuitFlow flow(recorder.services());
    // The inner question would answer yes if it were asked, so the single "ask" in the expected
    // events proves that the nested call stopped before reaching it.
    ScriptedQuestion inner(true, recorder.events);
    ScriptedQuestion outer(true, recorder.events);
    // Stays empty unless the hook runs, so the comparison below also fails if the nested command
    // was never delivered.
    std::optional<Outcome> nested;
    outer.during_ask = [&] {
        EXPECT_TRUE(flow.shown());
        nested = flow.on_command(sc::CMD_EXIT_ID, 0, inner);
    };
    EXPECT_EQ(flow.on_command(sc::CMD_EXIT_ID, 0, outer), Outcome::Quit);
    EXPECT_EQ(nested, Outcome::AlreadyAsking);
    // The second "cleanup" comes from the nested call, which ends there; the "exit" belongs to the
    // outer call once its question has returned yes.
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"cleanup", "ask", "cleanup", "exit"}));
    EXPECT_FALSE(flow.shown());
}

// A question that fails (a text the platform can't show, say) must not
// leave the flag set, or no later Quit could ask again.
TEST(QuitFlow, FailingQuestionClearsTheShownFlag) {
    Recorder recorder;
    QuitFlow flow(recorder.services());
    ScriptedQuestion failing(true, recorder.events);
    failing.during_ask = [] { throw std::runtime_error("cannot show"); };
    // The exception reaches the caller of on_command instead of being turned into an outcome, so
    // the flag has to be cleared while the stack unwinds.
    EXPECT_THROW(flow.on_command(sc::CMD_EXIT_ID, 0, failing), std::runtime_error);
    EXPECT_FALSE(flow.shown());
    // The same flow object is used again: a flag left set would give AlreadyAsking here instead of
    // Aborted.
    ScriptedQuestion asked(false, recorder.events);
    EXPECT_EQ(flow.on_command(sc::CMD_EXIT_ID, 0, asked), Outcome::Aborted);
}

// A database that fails the clean-up still lets the user quit.
TEST(QuitFlow, FailedCleanupStillAsks) {
    std::vector<std::string> events;
    QuitFlow flow(QuitServices{
        []() -> std::vector<std::string> { throw std::runtime_error("database is locked"); },
        [&] { events.push_back("exit"); }, [] {}});
    ScriptedQuestion question(true, events);
    EXPECT_EQ(flow.on_command(sc::CMD_EXIT_ID, 0, question), Outcome::Quit);
    // A clean-up that throws returns no list, and the question is then worded as if no file were
    // open.
    EXPECT_EQ(question.messages[0], "Do you really want to Quit?");
    EXPECT_EQ(events, (std::vector<std::string>{"ask", "exit"}));
}

}  // namespace
}  // namespace tandril::desktop
