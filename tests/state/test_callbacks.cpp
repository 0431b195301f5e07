// The message handler, the feature callbacks and the language setting.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <cstring>
#include <thread>
#include <vector>

#include "core/state/Language.h"
#include "core/state/MessageHandler.h"
#include "gafren.h"
#include "tests/common/DebugCapture.h"
#include "tests/common/Wait.h"

using namespace gafren;

namespace {

// Holds the latest message and the number of calls. The -1 defaults differ from the values the
// tests send, so an untouched field stands out.
struct MessageSeen {
    int32_t iIndex = -1;
    int32_t iCode = -1;
    void* pUser = nullptr;
    int iCalls = 0;
};
// Has no lock: the tests read it as soon as the send returns, which fits only messages delivered
// on the sending thread.
MessageSeen g_seen;

// The third parameter points to a GF_MESSAGE_RECORD, not to the user value, which has to be read
// from its pUser field.
void RecordMessage(int32_t iIndex, int32_t iCode, void* pRecord) {
    g_seen.iIndex = iIndex;
    g_seen.iCode = iCode;
    g_seen.pUser = static_cast<GF_MESSAGE_RECORD*>(pRecord)->pUser;
    ++g_seen.iCalls;
}

class MessageHandlerTest : public ::testing::Test {
protected:
    void SetUp() override { g_seen = MessageSeen(); }
    // The handler outlives a test, and its user value may point to a local variable of that test,
    // so it is removed each time.
    void TearDown() override { GF_SetMessageHandler(nullptr, nullptr); }
};

}  // namespace

TEST_F(MessageHandlerTest, CallbackReadsItsUserValueFromTheRecord) {
    int iUser = 0;
    ASSERT_EQ(GF_SetMessageHandler(&RecordMessage, &iUser), 0);
    // SendPageMessage and Notify are two ways to the same handler; Notify also returns whether
    // there was one, 0 or -1.
    SendPageMessage(3, GF_PLAYBACK_END);
    EXPECT_EQ(g_seen.iCalls, 1);
    EXPECT_EQ(g_seen.iIndex, 3);
    EXPECT_EQ(g_seen.iCode, GF_PLAYBACK_END);
    EXPECT_EQ(g_seen.pUser, &iUser);
    EXPECT_EQ(MessageHandler::GetInstance().Notify(7, GF_AUDIO_LIVE_EXCEPTION), 0);
    EXPECT_EQ(g_seen.iCode, GF_AUDIO_LIVE_EXCEPTION);
}

TEST_F(MessageHandlerTest, NullHandlerSwitchesMessagesOff) {
    GF_SetMessageHandler(&RecordMessage, nullptr);
    // The user value is deliberately not null here, to show that the null handler alone switches
    // messages off.
    ASSERT_EQ(GF_SetMessageHandler(nullptr, &g_seen), 0);
    // Notify reports the absent handler, while SendPageMessage below just drops its message.
    EXPECT_EQ(MessageHandler::GetInstance().Notify(0, GF_PLAY_EXCEPTION), -1);
    SendPageMessage(1, GF_PLAY_RECONNECT);
    EXPECT_EQ(g_seen.iCalls, 0);
}

namespace {

// Each handler expects its own user value; a torn pair would mismatch.
std::atomic<int> g_iMismatches{0};
// Counts the calls of both handlers, so the test can tell that enough messages really arrived
// during the swaps.
std::atomic<int> g_iDelivered{0};
// Only the addresses of these two matter; their values are not read.
int g_userA = 0;
int g_userB = 0;
void HandlerA(int32_t, int32_t, void* pRecord) {
    if (static_cast<GF_MESSAGE_RECORD*>(pRecord)->pUser != &g_userA) ++g_iMismatches;
    ++g_iDelivered;
}
void HandlerB(int32_t, int32_t, void* pRecord) {
    if (static_cast<GF_MESSAGE_RECORD*>(pRecord)->pUser != &g_userB) ++g_iMismatches;
    ++g_iDelivered;
}

}  // namespace

// Four threads send without pause while the test thread swaps between two handler and user value
// pairs. If the pair were not replaced as one, HandlerA could be called with the address of
// g_userB and would count a mismatch.
TEST_F(MessageHandlerTest, ReplacingTheHandlerWhileSendingNeverTearsThePair) {
    std::atomic<bool> bStop{false};
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t) {
        senders.emplace_back([&bStop, t] {
            while (!bStop.load())
                SendPageMessage(t, GF_PLAY_MODULE_NOTICE);
        });
    }
    // Even steps install B and odd ones A, so step 4999 leaves A in place for the loop that
    // follows.
    for (int i = 0; i < 5000; ++i) {
        if (i % 2)
            GF_SetMessageHandler(&HandlerA, &g_userA);
        else
            GF_SetMessageHandler(&HandlerB, &g_userB);
    }
    // Keeps swapping until enough messages arrived, or the deadline.
    for (const gftest::CDeadline deadline(gftest::WAIT_DEFAULT_MS); g_iDelivered.load() < 1000 && !deadline.Expired();)
        GF_SetMessageHandler(&HandlerA, &g_userA);
    // The senders hold a reference to bStop and must be joined before it goes away; destroying a
    // thread that is still joinable would also end the program.
    bStop = true;
    for (auto& th : senders)
        th.join();
    // Without this floor, zero mismatches could simply mean that hardly any message was delivered.
    EXPECT_GE(g_iDelivered.load(), 1000);
    EXPECT_EQ(g_iMismatches.load(), 0);
}

namespace {

// One common shape for the arguments of all the feature callbacks, so a single table can check
// them. Values a callback does not have stay zero or null.
struct FeatureSeen {
    int iCalls = 0;
    int32_t iFirst = 0, iSecond = 0, iLength = 0;
    float fLevel = 0;
    uint8_t byFlag = 0;
    const void* pData = nullptr;
} g_feature;

// The new value is built in full before it is assigned, so iCalls + 1 still reads the old count.
// The braces follow the order of the fields: calls, first, second, length, level, flag, data.
void OnDvr(int32_t a, int32_t b, char* p, int32_t n) { g_feature = {g_feature.iCalls + 1, a, b, n, 0, 0, p}; }
void OnFish(int32_t a, int32_t b, void* p, int32_t n) { g_feature = {g_feature.iCalls + 1, a, b, n, 0, 0, p}; }
// The length is the third argument here, not the last, so s goes to iSecond and n to iLength.
void OnHttp(int32_t a, char* p, int32_t n, int32_t s) { g_feature = {g_feature.iCalls + 1, a, s, n, 0, 0, p}; }
// Has no buffer, so the length is 0 and the pointer null; it is the one callback that fills the
// level and the flag.
void OnVoice(int32_t a, int32_t b, float f, uint8_t by) { g_feature = {g_feature.iCalls + 1, a, b, 0, f, by, nullptr}; }
void OnAddition(int32_t a, int32_t b, void* p, int32_t n) { g_feature = {g_feature.iCalls + 1, a, b, n, 0, 0, p}; }
void OnUpload(int32_t a, int32_t b, char* p, int32_t n) { g_feature = {g_feature.iCalls + 1, a, b, n, 0, 0, p}; }
// Has no second number, so the table expects 0 there.
void OnFinger(int32_t a, char* p, int32_t n) { g_feature = {g_feature.iCalls + 1, a, 0, n, 0, 0, p}; }

}  // namespace

TEST(FeatureCallbacks, SettersReturnTheirResultsAndSendersReachTheCallback) {
    // Sized for the longest length in the table, the 88 of the fish record; most cases pass 7, the
    // length of the text.
    char data[88] = "payload";
    // Each row hides one feature's setter and sender behind the same two signatures. Lambdas
    // without captures convert to plain function pointers, so the rows need no further state.
    struct Case {
        const char* szName;
        int32_t (*pfnSet)(bool bOn);
        bool (*pfnSend)(char* p);
        // Expected both when setting and when clearing. The dvr setter returns 1 for success, the
        // others in the table 0.
        int32_t iSetResult;
        int32_t iFirst, iSecond, iLength;
    } cases[] = {
        {"dvr", [](bool b) { return GF_SetDVRMessageCallBack(b ? &OnDvr : nullptr); },
         [](char* p) { return NotifySnapMessage(GF_ALARM_RECONNECT_SUCC, 4, p, 7); }, 1, GF_ALARM_RECONNECT_SUCC, 4, 7},
        {"fish", [](bool b) { return GF_SetFishMsgCallBack(b ? &OnFish : nullptr); },
         [](char* p) { return NotifyFishMessage(5, p, GF_FISH_RECORD_SIZE); }, 0, GF_FISH_MSG_RECORD, 5, 88},
        {"http", [](bool b) { return GF_SetHttpRequestCallBack(b ? &OnHttp : nullptr); },
         [](char* p) { return NotifyHttpRequestResult(6, p, 7, 0); }, 0, 6, 0, 7},
        {"addition", [](bool b) { return GF_SetVoiceAdditionDataCallBack(b ? &OnAddition : nullptr); },
         [](char* p) { return NotifyVoiceAdditionData(8, p, GF_VOICE_ADDITION_SIZE); }, 0, GF_VOICE_ADDITION_DATA, 8,
         32},
        {"upload", [](bool b) { return GF_SetUploadFaceDataCallBack(b ? &OnUpload : nullptr); },
         [](char* p) { return NotifyUploadFaceData(GF_UPLOAD_IMPORT_INFO, 9, p, 7); }, 0, GF_UPLOAD_IMPORT_INFO, 9, 7},
        {"finger",
         [](bool b) {
             // This row stores the callback in its global variable directly, and returns 0 so that
             // it fits the shape of the others.
             g_FingerMessageCallBack.store(b ? &OnFinger : nullptr);
             return 0;
         },
         [](char* p) { return NotifyFingerMessage(GF_FINGER_TEMPLATE, p, 7); }, 0, GF_FINGER_TEMPLATE, 0, 7},
    };
    for (const auto& c : cases) {
        // Starts each row from a count of 0, so the 1 expected below belongs to this row alone.
        g_feature = FeatureSeen();
        EXPECT_EQ(c.pfnSet(true), c.iSetResult) << c.szName;
        EXPECT_TRUE(c.pfnSend(data)) << c.szName;
        EXPECT_EQ(g_feature.iCalls, 1) << c.szName;
        EXPECT_EQ(g_feature.iFirst, c.iFirst) << c.szName;
        EXPECT_EQ(g_feature.iSecond, c.iSecond) << c.szName;
        EXPECT_EQ(g_feature.iLength, c.iLength) << c.szName;
        // Compares the address, not the text: the callback gets the caller's own buffer and no
        // copy, so it is good only as long as the caller keeps it.
        EXPECT_EQ(g_feature.pData, data) << c.szName;

        EXPECT_EQ(c.pfnSet(false), c.iSetResult) << c.szName;
        // With no callback the sender returns false, and the count staying at 1 shows that the old
        // one was not called.
        EXPECT_FALSE(c.pfnSend(data)) << c.szName;
        EXPECT_EQ(g_feature.iCalls, 1) << c.szName << ": called after being cleared";
    }
}

// Kept out of the table because this callback carries a level and a flag instead of a buffer. The
// sender takes no flag, so the 1 comes from NotifyVoiceLevel itself.
TEST(FeatureCallbacks, VoiceLevelCarriesTheLevelAndFlagOne) {
    g_feature = FeatureSeen();
    ASSERT_EQ(GF_SetVoiceMsgCallBack(&OnVoice), 0);
    EXPECT_TRUE(NotifyVoiceLevel(11, 0.75f));
    EXPECT_EQ(g_feature.iFirst, GF_VOICE_MSG_LEVEL);
    EXPECT_EQ(g_feature.iSecond, 11);
    EXPECT_FLOAT_EQ(g_feature.fLevel, 0.75f);
    EXPECT_EQ(g_feature.byFlag, 1);
    GF_SetVoiceMsgCallBack(nullptr);
    EXPECT_FALSE(NotifyVoiceLevel(11, 0.5f));
}

TEST(Language, OnlyOneSelectsEnglish) {
    struct {
        int32_t iLanguage;
        bool bEnglish;
    } cases[] = {
        {GF_LANGUAGE_ENGLISH, true}, {2, false}, {GF_LANGUAGE_CHINESE, false}, {-1, false}, {1, true},
    };
    // Anything but 1 means not English, including values outside the known languages: 2 and -1
    // both give false.
    for (const auto& c : cases) {
        GF_SetLanguage(c.iLanguage);
        EXPECT_EQ(IsLanguageEnglish(), c.bEnglish) << c.iLanguage;
    }
    // The setting is shared by the whole process, so the test leaves it at a fixed language.
    GF_SetLanguage(GF_LANGUAGE_CHINESE);
}

namespace {

// Messages sent through the handler's pool, collected on its threads.
struct PooledMessages {
    // Guards seen and users, which pool threads fill while the test reads them.
    std::mutex lock;
    std::condition_variable cv;
    std::vector<std::pair<int32_t, int32_t>> seen;
    std::vector<void*> users;
    // While set, each call has to pass the gate before it records anything.
    std::atomic<bool> bBlock{false};
    std::mutex gate;  // held by the test to keep an item running
};
PooledMessages g_pooled;

void RecordPooled(int32_t iIndex, int32_t iCode, void* pRecord) {
    // The gate is taken before lock and given back at once, so held calls do not keep the test
    // from reading the collected messages.
    if (g_pooled.bBlock.load()) {
        std::lock_guard<std::mutex> wait(g_pooled.gate);
    }
    std::lock_guard<std::mutex> guard(g_pooled.lock);
    g_pooled.seen.emplace_back(iIndex, iCode);
    g_pooled.users.push_back(static_cast<GF_MESSAGE_RECORD*>(pRecord)->pUser);
    g_pooled.cv.notify_all();
}

class MessagePoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The collected messages are global, so what an earlier test left would count towards this
        // one.
        std::lock_guard<std::mutex> guard(g_pooled.lock);
        g_pooled.seen.clear();
        g_pooled.users.clear();
    }
    void TearDown() override {
        // The pool goes first, while the handler that its queued items need is still set. The
        // result is ignored, since a test may have destroyed the pool already.
        MessageHandler::GetInstance().DestroyThreadPool();
        GF_SetMessageHandler(nullptr, nullptr);
    }
    static bool WaitForCount(size_t n) {
        std::unique_lock<std::mutex> guard(g_pooled.lock);
        // The condition variable needs the lock held in guard, which also protects the size read
        // in the predicate. Returns false if the count is not reached in time.
        return gftest::WaitUntil(g_pooled.cv, guard, [n] { return g_pooled.seen.size() >= n; });
    }
};

}  // namespace

TEST_F(MessagePoolTest, CreatedOnceAndASecondCreateFailsWithItsText) {
    MessageHandler& handler = MessageHandler::GetInstance();
    // Started before the first create, so it also shows that a successful create logs nothing.
    gftest::CDebugCapture capture;
    ASSERT_EQ(handler.CreateThreadPool(), 0);
    EXPECT_TRUE(capture.Lines().empty());
    EXPECT_EQ(handler.CreateThreadPool(), -1);
    EXPECT_EQ(capture.Lines(), std::vector<std::string>{"Marbolent:MessageCallBack create thread pool failed!\n\n"});
    EXPECT_EQ(handler.DestroyThreadPool(), 0);
    EXPECT_EQ(handler.DestroyThreadPool(), -1) << "nothing left to destroy";
    // This pool is left for TearDown to destroy.
    EXPECT_EQ(handler.CreateThreadPool(), 0) << "a destroyed pool can be made again";
}

TEST_F(MessagePoolTest, WorkItemsReachTheHandlerWithTheRecordOnAPoolThread) {
    MessageHandler& handler = MessageHandler::GetInstance();
    int iUser = 0;
    GF_SetMessageHandler(&RecordPooled, &iUser);
    // A handler is set, so the missing pool is what makes this fail.
    EXPECT_EQ(handler.NotifyWorkItem(1, GF_PLAY_EXCEPTION), -1) << "no pool yet";
    ASSERT_EQ(handler.CreateThreadPool(), 0);
    for (int32_t i = 0; i < 50; ++i)
        ASSERT_EQ(handler.NotifyWorkItem(i, GF_PLAY_RECONNECT), 0);
    // Waits for all the items before the test goes on, because their records carry the address of
    // the local iUser.
    ASSERT_TRUE(WaitForCount(50));
    {
        std::lock_guard<std::mutex> guard(g_pooled.lock);
        std::vector<int32_t> indexes;
        for (const auto& m : g_pooled.seen) {
            EXPECT_EQ(m.second, GF_PLAY_RECONNECT);
            indexes.push_back(m.first);
        }
        // Pool threads may deliver in any order. After sorting, the indexes must read 0 to 49, so
        // a lost or doubled item shows as a wrong number.
        std::sort(indexes.begin(), indexes.end());
        for (int32_t i = 0; i < 50; ++i)
            EXPECT_EQ(indexes[static_cast<size_t>(i)], i);
        for (void* p : g_pooled.users)
            EXPECT_EQ(p, &iUser) << "the user value is read from the record, as on the direct path";
    }
    // The pool still exists here, so the -1 that follows comes from the missing handler.
    GF_SetMessageHandler(nullptr, nullptr);
    EXPECT_EQ(handler.NotifyWorkItem(9, GF_PLAY_EXCEPTION), -1) << "no handler: nothing queued";
}

TEST_F(MessagePoolTest, DestroyDeliversWhatWasQueuedBeforeIt) {
    MessageHandler& handler = MessageHandler::GetInstance();
    GF_SetMessageHandler(&RecordPooled, nullptr);
    ASSERT_EQ(handler.CreateThreadPool(), 0);
    {
        // Taken before bBlock is set, so from then on each call stops at the gate while the 40
        // items pile up. It has to be released before the destroy, which waits for those very
        // calls and would otherwise not return.
        std::lock_guard<std::mutex> hold(g_pooled.gate);
        g_pooled.bBlock.store(true);
        for (int32_t i = 0; i < 40; ++i)
            ASSERT_EQ(handler.NotifyWorkItem(i, GF_PLAYBACK_END), 0);
    }
    EXPECT_EQ(handler.DestroyThreadPool(), 0);
    // Cleared only after the destroy, when no pool thread can read it any more, so later tests are
    // not slowed by the gate.
    g_pooled.bBlock.store(false);
    std::lock_guard<std::mutex> guard(g_pooled.lock);
    // Read without waiting first: the destroy itself must have delivered all 40 items before it
    // returned.
    EXPECT_EQ(g_pooled.seen.size(), 40u);
    EXPECT_EQ(handler.NotifyWorkItem(0, GF_PLAYBACK_END), -1) << "after the destroy";
}
