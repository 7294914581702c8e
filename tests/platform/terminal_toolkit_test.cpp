// The terminal backend: prompts and their answers at end of input, plain lines and the live
// panel, colours, the redraw limit, password masking and Ctrl-C.
#include "platform/terminal_toolkit.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/termination.h"
#include "platform/widgets.h"
#include "test_support.h"

namespace skelder::platform {
namespace {

// Output into an unlinked temporary file, input from a pipe whose writer is closed once the
// given text is in (so the text is followed by end of input), or kept open.
class Terminal {
 public:
  explicit Terminal(const std::string& input, bool keepInputOpen = false) {
    FILE* f = tmpfile();
    out_ = dup(fileno(f));
    fclose(f);
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    in_ = fds[0];
    writer_ = fds[1];
    EXPECT_EQ(write(writer_, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    if (!keepInputOpen) CloseInput();
  }
  ~Terminal() {
    CloseInput();
    close(in_);
    close(out_);
  }
  void CloseInput() {
    if (writer_ >= 0) close(writer_);
    writer_ = -1;
  }
  TerminalOptions Options(bool tty = false) const {
    TerminalOptions o;
    o.inputFd = in_;
    o.outputFd = out_;
    o.tty = tty;
    o.width = 60;
    return o;
  }
  std::string Output() const {
    std::string text;
    char buf[4096];
    off_t off = 0;
    ssize_t n;
    while ((n = pread(out_, buf, sizeof buf, off)) > 0) {
      text.append(buf, static_cast<size_t>(n));
      off += n;
    }
    return text;
  }

 private:
  int in_ = -1, out_ = -1, writer_ = -1;
};

// A small two-button form like a confirmation page.
struct Dialog : Form {
  Dialog() : Form("frmTest", "Skelder") {
    Component& l = Add("lblInfo", ComponentKind::Label);
    l.caption = "Deploy to ftp://bob:secret@host/pub?";
    l.top = 10;
    Component& cancel = Add("btnNo", ComponentKind::Button);
    cancel.caption = "Cancel";
    cancel.isCancel = true;
    cancel.modalResult = mrCancel;
    cancel.left = 250;
    cancel.top = 150;
    Component& ok = Add("btnGo", ComponentKind::Button);
    ok.caption = "&Continue";
    ok.left = 330;
    ok.top = 150;
    ok.onClick = [this] {
      ++continued;
      modalResult = mrOk;
    };
    onShow = [this] { focused = "btnGo"; };
  }
  int continued = 0;
};

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(TerminalMask, AcceleratorsAreStripped) {
  EXPECT_EQ(StripAccelerator("&Continue"), "Continue");
  EXPECT_EQ(StripAccelerator("Fish && &Chips"), "Fish & Chips");
  EXPECT_EQ(StripAccelerator("&"), "");
}

TEST(TerminalPrompt, YesNoAnswersAndEndOfInput) {
  Terminal t("maybe\nY\n\nno\n");
  TerminalToolkit kit(t.Options());
  EXPECT_EQ(kit.ShowMessageBox("Go on?", "Skelder", MessageIcon::Question, MessageButtons::YesNo), MessageAnswer::Yes);
  // An empty answer is the safe one.
  EXPECT_EQ(kit.ShowMessageBox("Go on?", "Skelder", MessageIcon::Question, MessageButtons::YesNo), MessageAnswer::No);
  EXPECT_EQ(kit.ShowMessageBox("Go on?", "Skelder", MessageIcon::Question, MessageButtons::YesNo), MessageAnswer::No);
  // Input is over now: every further prompt takes the safe answer at once.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(kit.ShowMessageBox("Go on?", "Skelder", MessageIcon::Question, MessageButtons::YesNo), MessageAnswer::No);
  EXPECT_EQ(kit.ShowMessageBox("Failed", "Skelder", MessageIcon::Error, MessageButtons::Ok), MessageAnswer::Ok);
  EXPECT_EQ(kit.ShowMessageBox("Sure?", "Skelder", MessageIcon::None, MessageButtons::OkCancel), MessageAnswer::Cancel);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  std::string out = t.Output();
  EXPECT_EQ(Count(out, "Please answer"), 1u);  // "maybe" was asked again
  EXPECT_NE(out.find("Skelder - Error: Failed"), std::string::npos);
  EXPECT_NE(out.find("(end of input)"), std::string::npos);
}

// Answers given in advance and by --yes never read; an error box goes to the error output.
TEST(TerminalPrompt, AutoYesAndAnswersInAdvanceDoNotReadAndErrorsGoToTheErrorOutput) {
  Terminal t("n\n", /*keepInputOpen=*/true);  // reading would block: auto answers must not read
  Terminal errors("");
  TerminalOptions o = t.Options();
  o.autoYes = true;
  o.errorFd = errors.Options().outputFd;
  o.answers = {{"Locked files?", MessageAnswer::No}};
  TerminalToolkit kit(o);
  EXPECT_EQ(kit.ShowMessageBox("Locked files?", "", MessageIcon::Question, MessageButtons::YesNo), MessageAnswer::No);
  EXPECT_EQ(kit.ShowMessageBox("Go on?", "", MessageIcon::Question, MessageButtons::YesNo), MessageAnswer::Yes);
  EXPECT_EQ(kit.ShowMessageBox("Done", "", MessageIcon::Information, MessageButtons::Ok), MessageAnswer::Ok);
  EXPECT_EQ(kit.ShowMessageBox("Broken", "", MessageIcon::Error, MessageButtons::Ok), MessageAnswer::Ok);
  EXPECT_EQ(t.Output().find("Broken"), std::string::npos) << t.Output();
  EXPECT_NE(errors.Output().find("Error: Broken [Enter] ok\n"), std::string::npos) << errors.Output();
  EXPECT_NE(t.Output().find("Locked files? [y/N] no (answered by the command line)\n"), std::string::npos);
  Dialog d;
  EXPECT_EQ(kit.ShowModal(d), mrOk);
  EXPECT_EQ(d.continued, 1);
}

TEST(TerminalForm, ButtonsByKeyLabelEnterAndEsc) {
  {
    Terminal t("x\nc\n");  // an unknown key is asked again
    TerminalToolkit kit(t.Options());
    Dialog d;
    EXPECT_EQ(kit.ShowModal(d), mrOk);
    EXPECT_EQ(d.continued, 1);
    std::string out = t.Output();
    EXPECT_EQ(Count(out, "Cancel (a), Continue (c)? "), 2u) << out;
  }
  {
    Terminal t("CONTINUE\n");
    TerminalToolkit kit(t.Options());
    Dialog d;
    EXPECT_EQ(kit.ShowModal(d), mrOk);
  }
  {
    Terminal t("\n");  // Enter clicks the focused button
    TerminalToolkit kit(t.Options());
    Dialog d;
    EXPECT_EQ(kit.ShowModal(d), mrOk);
  }
  {
    Terminal t("esc\n");
    TerminalToolkit kit(t.Options());
    Dialog d;
    EXPECT_EQ(kit.ShowModal(d), mrCancel);
    EXPECT_EQ(d.continued, 0);
  }
}

TEST(TerminalForm, EndOfInputPressesEscAndNeverHangs) {
  Terminal t("");
  TerminalToolkit kit(t.Options());
  Dialog d;
  EXPECT_EQ(kit.ShowModal(d), mrCancel);
  EXPECT_EQ(d.continued, 0);

  // A form without any button that could close it still returns.
  Form bare("frmBare", "Bare");
  bare.Add("lbl", ComponentKind::Label).caption = "nothing to press";
  EXPECT_EQ(kit.ShowModal(bare), mrCancel);
  Form stuck("frmStuck", "Stuck");
  Component& b = stuck.Add("btn", ComponentKind::Button);
  b.caption = "Does nothing";
  EXPECT_EQ(kit.ShowModal(stuck), mrCancel);
  // An Esc button whose handler keeps the form open.
  int asked = 0;
  Component& esc = stuck.Add("btnEsc", ComponentKind::Button);
  esc.isCancel = true;
  esc.onClick = [&] { ++asked; };
  EXPECT_EQ(kit.ShowModal(stuck), mrCancel);
  EXPECT_EQ(asked, 1);
}

TEST(TerminalPlain, OneLinePerChangedLabelAndNoEscapes) {
  Terminal t("");
  TerminalToolkit kit(t.Options(false));
  EXPECT_FALSE(kit.UsesColor());
  Form f("frmRun", "Skelder");
  Component& stage = f.Add("lblMain", ComponentKind::Label);
  stage.top = 1;
  Component& bar = f.Add("Bar", ComponentKind::ProgressBar);
  bar.top = 2;
  Component& file = f.Add("lblAction", ComponentKind::Label);
  file.top = 3;
  file.fontColor = kGreen;
  stage.caption = "Getting files from Ardmoor...";
  kit.Repaint(f);
  for (int i = 0; i < 3; ++i) {
    file.caption = "/f" + std::to_string(i) + ".htm";
    bar.Step();
    kit.Repaint(f);
    bar.Step();
    kit.Repaint(f);  // nothing changed but the bar: no line
  }
  stage.caption = "Deploying to '/srv/web/'...";
  kit.Repaint(f);
  std::string out = t.Output();
  EXPECT_EQ(out,
            "Skelder\nGetting files from Ardmoor...\n/f0.htm\n/f1.htm\n/f2.htm\n"
            "Deploying to '/srv/web/'...\n");
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
}

TEST(TerminalPlain, PasswordsAreMaskedInEveryKindOfOutput) {
  Terminal t("");
  TerminalToolkit kit(t.Options(false));
  Dialog d;
  Component& memo = d.Add("memoLocations", ComponentKind::Memo);
  memo.top = 40;
  memo.lines = {"/srv/web", "ftp://bob:secret@host/pub"};
  kit.ShowModal(d);
  kit.ShowMessageBox("Could not reach ftp://bob:secret@host", "Skelder", MessageIcon::Error, MessageButtons::Ok);
  std::string out = t.Output();
  EXPECT_EQ(out.find("secret"), std::string::npos) << out;
  EXPECT_NE(out.find("  ftp://bob:****@host/pub"), std::string::npos) << out;
  EXPECT_NE(out.find("  /srv/web"), std::string::npos) << out;
  // The form itself keeps the text as given.
  EXPECT_EQ(memo.lines[1], "ftp://bob:secret@host/pub");
}

Form& ProgressForm(Form& f) {
  Component& l = f.Add("lblMain", ComponentKind::Label);
  l.caption = "Stage";
  l.top = 1;
  l.fontColor = kGreen;
  Component& bar = f.Add("Bar", ComponentKind::ProgressBar);
  bar.top = 2;
  bar.max = 1000000;
  Component& lng = f.Add("lblLong", ComponentKind::Label);
  lng.caption = std::string(200, 'x');
  lng.top = 3;
  return f;
}

TEST(TerminalPanel, RedrawsInPlaceAtMostTwentyTimesASecond) {
  test::ScopedEnv noColor("NO_COLOR", std::nullopt);
  Terminal t("");
  TerminalToolkit kit(t.Options(true));
  EXPECT_TRUE(kit.UsesColor());
  Form f("frmRun", "Skelder");
  ProgressForm(f);
  Component& bar = f.Get("Bar");
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 200000; ++i) {
    bar.Step();
    kit.Repaint(f);
    kit.ProcessMessages();
  }
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(kit.RepaintRequests(), 200000u);
  EXPECT_LE(kit.RedrawCount(), static_cast<uint64_t>(ms / 50 + 2)) << ms << " ms";
  EXPECT_GE(kit.RedrawCount(), 1u);
  std::string out = t.Output();
  // Every redraw after the first moves up over the panel's four rows and clears each row.
  EXPECT_EQ(Count(out, "\r\x1b[4A"), kit.RedrawCount() - 1);
  EXPECT_EQ(Count(out, "\x1b[2K"), 4 * kit.RedrawCount());
  // Rows are cut to the width so that the panel never wraps.
  EXPECT_EQ(out.find(std::string(60, 'x')), std::string::npos);
  EXPECT_NE(out.find(std::string(59, 'x')), std::string::npos);
  EXPECT_NE(out.find("\x1b[32mStage\x1b[0m"), std::string::npos);
}

// The live panel names its bars and says what they count: files done of all, bytes of the
// transfer with its rate, the time since the form opened, and what the form is busy with.
TEST(TerminalPanel, BarsShowTheirNameCountsBytesRateElapsedTimeAndStatus) {
  VirtualClock clock;
  SetClock(&clock);
  Terminal t("");
  TerminalOptions o = t.Options(true);
  o.color = false;
  o.minRedrawMs = 0;
  o.width = 100;
  TerminalToolkit kit(o);
  Form f("frmRun", "Skelder");
  Component& files = f.Add("ActionProgress", ComponentKind::ProgressBar);
  files.label = "Files";
  files.unit = ProgressUnit::Items;
  files.stepsPerItem = 2;
  files.max = 2 * 319;
  files.position = 14;
  Component& transfer = f.Add("FileProgress", ComponentKind::ProgressBar);
  transfer.label = "Transfer";
  transfer.unit = ProgressUnit::Bytes;
  transfer.bytesPerStep = 2;  // a transfer larger than the bar holds, scaled
  transfer.max = 3 * 1024 * 1024;
  f.statusText = "Connecting to 127.0.0.2:21...";
  std::string out;
  Component& run = f.Add("btnRun", ComponentKind::Button);
  run.onClick = [&] {
    kit.Repaint(f);  // the transfer starts
    clock.Advance(2000);
    transfer.position = 1024 * 1024;  // 2 MiB in 2 s
    f.statusText.clear();
    kit.Repaint(f);
    f.modalResult = mrOk;
  };
  f.onShow = [&] { run.Click(); };
  kit.ShowModal(f);
  SetClock(nullptr);
  out = t.Output();
  EXPECT_NE(out.find("Connecting to 127.0.0.2:21..."), std::string::npos) << out;
  EXPECT_NE(out.find("Skelder  0:02"), std::string::npos) << out;
  EXPECT_NE(out.find("Files    ["), std::string::npos) << out;
  EXPECT_NE(out.find("2%  7/319"), std::string::npos) << out;
  EXPECT_NE(out.find("Transfer ["), std::string::npos) << out;
  EXPECT_NE(out.find("33%  2.0 MiB of 6.0 MiB, 1.0 MiB/s"), std::string::npos) << out;
}

TEST(TerminalPanel, HeldBackRepaintIsShownBeforeAPrompt) {
  test::ScopedEnv noColor("NO_COLOR", "1");
  Terminal t("");
  TerminalToolkit kit(t.Options(true));
  EXPECT_FALSE(kit.UsesColor());
  Form f("frmRun", "Skelder");
  ProgressForm(f);
  Component& bar = f.Get("Bar");
  bar.max = 100;
  kit.Repaint(f);
  for (int i = 0; i < 100; ++i) {
    bar.Step();
    kit.Repaint(f);
  }
  kit.ShowMessageBox("Stop", "", MessageIcon::Error, MessageButtons::Ok);
  std::string out = t.Output();
  // The final state (100%) reached the screen before the question, even within 50 ms.
  size_t full = out.find("100%");
  ASSERT_NE(full, std::string::npos);
  EXPECT_LT(full, out.find("Error: Stop"));
  EXPECT_EQ(out.find("\x1b[3"), std::string::npos);  // NO_COLOR: no colours
}

// What reaches a real terminal: a name's controls escaped, lines cut by the columns they take, and
// on a terminal that says it is dumb plain lines without cursor movement or colour.
TEST(TerminalPanel, OnAPseudoTerminalNamesAreEscapedCutByColumnsAndDumbGetsPlainLines) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  auto drain = [master] {
    std::string text;
    char buf[4096];
    while (poll(std::vector<pollfd>{{master, POLLIN, 0}}.data(), 1, 50) > 0) {
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    return text;
  };
  Form f("frmRun", "Deploy \x1b]0;owned\x07");
  Component& label = f.Add("lblXRFolder", ComponentKind::Label);
  // A folder name of twenty wide characters, wider than the 30 columns of the screen.
  label.caption.clear();
  for (int i = 0; i < 20; ++i) label.caption += "\xe6\x97\xa5";
  for (const char* term : {"xterm", "dumb"}) {
    test::ScopedEnv env("TERM", term);
    TerminalOptions o;
    o.outputFd = slave;
    o.width = 30;
    o.minRedrawMs = 0;
    TerminalToolkit kit(o);
    kit.Repaint(f);
    const std::string out = drain();
    EXPECT_EQ(out.find("\x1b]"), std::string::npos) << term << ": the caption's escape went out raw";
    EXPECT_NE(out.find("\\x1B]0;owned\\x07"), std::string::npos) << term << out;
    if (std::string(term) == "dumb") {
      EXPECT_EQ(out.find('\x1b'), std::string::npos) << "no cursor movement or colour: " << out;
    } else {
      EXPECT_NE(out.find("\x1b[2K"), std::string::npos) << "a live panel on a terminal";
      // 29 columns: fourteen wide characters, never half of one.
      EXPECT_NE(out.find(std::string(label.caption, 0, 42) + "\r\n"), std::string::npos) << out;
      EXPECT_EQ(out.find(std::string(label.caption, 0, 43)), std::string::npos) << out;
    }
  }
  close(slave);
  close(master);
}

TEST(TerminalPanel, HiddenComponentsAndOtherPagesStayOff) {
  Terminal t("");
  TerminalOptions o = t.Options(true);
  o.minRedrawMs = 0;
  o.color = false;
  TerminalToolkit kit(o);
  Form f("frmRun", "Skelder");
  f.activePage = 1;
  Component& other = f.Add("lblOther", ComponentKind::Label);
  other.caption = "page zero text";
  other.page = 0;
  Component& bar = f.Add("FileProgress", ComponentKind::ProgressBar);
  bar.page = 1;
  bar.visible = false;
  bar.max = 4;
  bar.position = 2;
  kit.Repaint(f);
  EXPECT_EQ(t.Output().find("50%"), std::string::npos);
  bar.visible = true;  // the first FTP transfer shows it
  kit.Repaint(f);
  std::string out = t.Output();
  EXPECT_NE(out.find("50%"), std::string::npos);
  EXPECT_EQ(out.find("page zero text"), std::string::npos);
  // The panel grew by one row: the second draw moved up over the one row drawn before.
  EXPECT_NE(out.find("\r\x1b[1A"), std::string::npos) << out;
}

struct SigintRecorder {
  static inline volatile sig_atomic_t seen = 0;
  static void Handler(int) { seen = 1; }
};

TEST(TerminalInterrupt, CtrlCBecomesEscAndThePreviousHandlerComesBack) {
  struct sigaction mine {
  }, before{}, after{};
  mine.sa_handler = SigintRecorder::Handler;
  sigemptyset(&mine.sa_mask);
  ASSERT_EQ(sigaction(SIGINT, &mine, &before), 0);

  Terminal t("r\n");
  TerminalToolkit kit(t.Options());
  Form f("frmRun", "Skelder");
  int escapes = 0;
  Component& run = f.Add("btnRun", ComponentKind::Button);
  run.caption = "&Run";
  Component& cancel = f.Add("btnCancel", ComponentKind::Button);
  cancel.caption = "Cancel";
  cancel.isCancel = true;
  cancel.onClick = [&] { ++escapes; };
  bool stillAlive = false;
  run.onClick = [&] {
    raise(SIGINT);  // the user presses Ctrl-C in the middle of the run
    kit.ProcessMessages();
    stillAlive = true;
    kit.ProcessMessages();  // the flag is used once
    f.modalResult = mrOk;
  };
  EXPECT_EQ(kit.ShowModal(f), mrOk);
  EXPECT_TRUE(stillAlive);
  EXPECT_EQ(escapes, 1);
  EXPECT_EQ(SigintRecorder::seen, 0);  // our handler took it, not the one before

  ASSERT_EQ(sigaction(SIGINT, &before, &after), 0);
  EXPECT_EQ(after.sa_handler, SigintRecorder::Handler);
}

// Ctrl-C during a run asks the cancel question; Ctrl-C again at that question confirms it. A
// question that Ctrl-C did not bring up still takes its safe answer (the case below).
TEST(TerminalInterrupt, CtrlCAgainAtTheQuestionItBroughtUpAnswersYes) {
  Terminal t("", /*keepInputOpen=*/true);
  TerminalToolkit kit(t.Options());
  Form f("frmRun", "Skelder");
  Component& cancel = f.Add("btnCancel", ComponentKind::Button);
  cancel.caption = "Cancel";
  cancel.isCancel = true;
  std::vector<MessageAnswer> answers;
  cancel.onClick = [&] {
    raise(SIGINT);  // pressed again as the question comes up
    answers.push_back(kit.ShowMessageBox("Are you sure you want to cancel?", "Skelder", MessageIcon::Question,
                                         MessageButtons::YesNo));
  };
  Component& run = f.Add("btnRun", ComponentKind::Button);
  run.caption = "&Run";
  run.onClick = [&] {
    raise(SIGINT);
    kit.ProcessMessages();
    f.modalResult = mrOk;
  };
  f.onShow = [&] { run.Click(); };
  EXPECT_EQ(kit.ShowModal(f), mrOk);
  EXPECT_EQ(answers, std::vector<MessageAnswer>{MessageAnswer::Yes});
  EXPECT_NE(t.Output().find("yes (interrupted)"), std::string::npos) << t.Output();
}

TEST(TerminalInterrupt, CtrlCAtAPromptTakesTheSafeAnswer) {
  Terminal t("", /*keepInputOpen=*/true);  // nobody types: the prompt waits
  TerminalToolkit kit(t.Options());
  Dialog d;
  pthread_t reader = pthread_self();
  std::thread interrupter([reader] {
    // Only once the prompt's handler is in place; the default one would end the test program.
    for (int i = 0; i < 500; ++i) {
      struct sigaction current {};
      sigaction(SIGINT, nullptr, &current);
      if (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pthread_kill(reader, SIGINT);
  });
  int result = kit.ShowModal(d);
  interrupter.join();
  EXPECT_EQ(result, mrCancel);
  EXPECT_EQ(d.continued, 0);
  EXPECT_NE(t.Output().find("(interrupted)"), std::string::npos);
}

TEST(TerminalTermination, SigtermAtAPromptAnswersSafelyThenGoesOnToTheHandlerBefore) {
  struct sigaction mine {
  }, before{};
  mine.sa_handler = SigintRecorder::Handler;
  sigemptyset(&mine.sa_mask);
  ASSERT_EQ(sigaction(SIGTERM, &mine, &before), 0);
  SigintRecorder::seen = 0;
  {
    TerminationGuard guard;
    Terminal t("", /*keepInputOpen=*/true);  // nobody types: the prompt waits
    TerminalToolkit kit(t.Options());
    Dialog d;
    pthread_t reader = pthread_self();
    std::thread stopper([reader] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      pthread_kill(reader, SIGTERM);
    });
    EXPECT_EQ(kit.ShowModal(d), mrCancel);
    stopper.join();
    EXPECT_TRUE(TerminationRequested());
    EXPECT_EQ(SigintRecorder::seen, 0);
    // Every later question takes its safe answer at once.
    EXPECT_EQ(kit.ShowMessageBox("Sure?", "Skelder", MessageIcon::Question, MessageButtons::YesNo), MessageAnswer::No);
  }
  EXPECT_EQ(SigintRecorder::seen, 1);  // raised again for the handler that was there before
  EXPECT_FALSE(TerminationRequested());
  ASSERT_EQ(sigaction(SIGTERM, &before, nullptr), 0);
}

}  // namespace
}  // namespace skelder::platform
