// Counting on the GUI thread: the window freezes while the numbers keep changing.
#include "Program.h"
#include "Run.h"
#include "Windows.h"

namespace e2e {

using CountOnGuiThread = StartedProgram;

TEST_F(CountOnGuiThread, FreezesTheWindowWhileTheNumbersRunToTheEnd) {
    program.Click(WithoutThread);
    ASSERT_TRUE(program.WaitNumber(MidRun, 5s));

    // Frozen: no repaint, and a click on "Приостановить" is not taken while the run lasts...
    EXPECT_FALSE(program.Repaints(300ms));
    program.Click(Suspend);
    const long long first = program.Number();
    ASSERT_TRUE(program.WaitNumber([&](long long n) { return n > first; }, 2s))
        << "the numbers keep changing";
    if (program.Number() < FullCount) {
        EXPECT_TRUE(program.Enabled(Suspend));
    }

    // ...but the run completes: "4000000", Button1 enabled, and then the click is taken.
    ASSERT_TRUE(program.WaitRunEnd());
    EXPECT_TRUE(program.WaitEnabled(Suspend, false));
    EXPECT_TRUE(program.Repaints());
    ExpectCleanExit(program.process(), program.Close());
}

TEST_F(CountOnGuiThread, ARepaintWipesTheNumberForGood) {
    program.Click(WithoutThread);
    ASSERT_TRUE(program.WaitRunEnd());
    ASSERT_TRUE(program.Repaints(2s, NumberArea));
    EXPECT_EQ(program.Number(), -1);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(program.Number(), -1) << "nothing draws it again";
    ExpectCleanExit(program.process(), program.Close());
}

TEST_F(CountOnGuiThread, ACloseRequestTakesEffectOnlyAfterTheRun) {
    program.Click(WithoutThread);
    ASSERT_TRUE(program.WaitNumber(MidRun, 5s));
    ASSERT_TRUE(xharness::requestClose(d, program.window()));
    const long long seen = program.Number();
    EXPECT_TRUE(program.WaitNumber([&](long long n) { return n > seen; }, 2s));
    EXPECT_TRUE(program.process().running());
    ExpectCleanExit(program.process(), program.process().waitExit(120s));
}

} // namespace e2e
