// SPDX-License-Identifier: GPL-3.0-or-later
// The --mqtt address, the published JSON, when readings go out (on made-up times), and the
// publisher against a real mosquitto of the test's own: retained readings at QoS 1, the line's
// status and its last will when the publishing process is killed, and a broker that goes away
// and comes back.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <limits>
#include <map>
#include <thread>

#include "core/JsonText.h"
#include "support/MissingTool.h"
#include "support/Mosquitto.h"
#include "watch/MqttPublisher.h"

namespace tarvel {
namespace {

using namespace std::chrono_literals;
using testing::Mosquitto;

// --- The address ---

MqttTarget Parsed(std::string_view url) {
    const auto result = ParseMqttUrl(url);
    if (const auto* refusal = std::get_if<std::string>(&result)) {
        ADD_FAILURE() << url << " refused: " << *refusal;
        return {};
    }
    return std::get<MqttTarget>(result);
}

std::string Refusal(std::string_view url) {
    const auto result = ParseMqttUrl(url);
    if (!std::holds_alternative<std::string>(result)) {
        ADD_FAILURE() << url << " taken";
        return {};
    }
    return std::get<std::string>(result);
}

TEST(ParseMqttUrl, TakesHostPortAndPrefix) {
    EXPECT_EQ(Parsed("mqtt://broker.plant:1884/site/hall-2"),
              (MqttTarget{"broker.plant", 1884, "site/hall-2"}));
    EXPECT_EQ(Parsed("mqtt://10.0.0.5/lines"), (MqttTarget{"10.0.0.5", 1883, "lines"}));
    EXPECT_EQ(Parsed("MQTT://broker:65535/a/b/c/"), (MqttTarget{"broker", 65535, "a/b/c"}));
    EXPECT_EQ(Parsed("mqtt://[::1]:1999/x"), (MqttTarget{"::1", 1999, "x"}));
    EXPECT_EQ(Parsed("mqtt://[fe80::1]/x"), (MqttTarget{"fe80::1", 1883, "x"}));
    EXPECT_EQ(Parsed("mqtt://broker/hall 2"), (MqttTarget{"broker", 1883, "hall 2"}));
}

TEST(ParseMqttUrl, AnEmptyPrefixStartsTheTopicsAtTheLine) {
    EXPECT_EQ(Parsed("mqtt://broker"), (MqttTarget{"broker", 1883, ""}));
    EXPECT_EQ(Parsed("mqtt://broker/"), (MqttTarget{"broker", 1883, ""}));
    EXPECT_EQ(Parsed("mqtt://broker:2000"), (MqttTarget{"broker", 2000, ""}));
}

TEST(ParseMqttUrl, RefusesWithTheReasonOnOneLine) {
    const std::map<std::string, std::string> refusals = {
        {"broker:1883/x", "expected mqtt://HOST:PORT/TOPIC-PREFIX"},
        {"http://broker/x", "the scheme \"http\" is not supported"},
        {"mqtts://broker/x", "the scheme \"mqtts\" is not supported"},
        {"mqtt://", "no broker host"},
        {"mqtt:///x", "no broker host"},
        {"mqtt://:1883/x", "no broker host"},
        {"mqtt://broker:/x", "the port \"\" is not a number from 1 to 65535"},
        {"mqtt://broker:0/x", "the port \"0\" is not"},
        {"mqtt://broker:65536/x", "the port \"65536\" is not"},
        {"mqtt://broker:18x3/x", "the port \"18x3\" is not"},
        {"mqtt://broker:-1/x", "the port \"-1\" is not"},
        {"mqtt://broker/site/+/x", "holds a wildcard (+ or #)"},
        {"mqtt://broker/site/#", "holds a wildcard (+ or #)"},
        {"mqtt://broker/site#x", "holds a wildcard (+ or #)"},
        {"mqtt://broker/$SYS/x", "starts with $"},
        {"mqtt://broker/a//b", "has an empty level (//)"},
        {"mqtt://broker//a", "has an empty level (//)"},
        {"mqtt://user:secret@broker/x", "user name or password"},
        {"mqtt://bro ker/x", "is not a host name or an address"},
        {"mqtt://[::1/x", "not closed with ]"},
        {"mqtt://[::1]x/y", "expected :PORT"},
        {"mqtt://broker/x?retain=1", "a query"},
    };
    for (const auto& [url, reason] : refusals) {
        const std::string message = Refusal(url);
        EXPECT_EQ(message.rfind("invalid --mqtt \"" + url + "\": ", 0), 0u) << message;
        EXPECT_NE(message.find(reason), std::string::npos) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
}

TEST(ParseMqttUrl, QuotesNoControlCharacters) {
    const std::string message = Refusal("mqtt://bro\033[2Jker/x");
    EXPECT_EQ(message.find('\033'), std::string::npos) << message;
}

TEST(MqttBrokerName, BracketsAnIpv6Address) {
    EXPECT_EQ(MqttBrokerName({"127.0.0.1", 1883, ""}), "127.0.0.1:1883");
    EXPECT_EQ(MqttBrokerName({"::1", 1999, ""}), "[::1]:1999");
}

// --- The JSON ---

ControllerReading SilentSeventeen() {
    ControllerReading reading;
    reading.address = "17";
    reading.state = "silent";
    reading.requests = 40;
    reading.good = 30;
    reading.failures = 10;
    reading.failuresByReason = {{"no_answer", 8}, {"bad_crc", 2}, {"exception", 0}};
    reading.responseP95Seconds = 0.0125;
    reading.lastGoodAnswerSeconds = 1765461436.25;
    return reading;
}

constexpr const char* kSilentSeventeenJson =
    R"({"requests":40,"good":30,"failures":10,"bad_crc":2,"exception":0,"no_answer":8,)"
    R"("response_p95_seconds":0.0125,"last_good_answer_timestamp_seconds":1765461436.25,)"
    R"("not_asked":0,"healthy":0,"silent":1,"intermittent":0,"garbled":0,"slow":0})";

TEST(MqttReadingJson, IsOneFlatObjectOfNumbersWithTheStateOneHot) {
    EXPECT_EQ(MqttReadingJson(SilentSeventeen()), kSilentSeventeenJson);

    const auto parsed = ParseJson(MqttReadingJson(SilentSeventeen()));
    ASSERT_TRUE(std::holds_alternative<JsonValue>(parsed));
    const JsonValue& object = std::get<JsonValue>(parsed);
    ASSERT_EQ(object.kind, JsonValue::Kind::Object);
    for (const JsonMember& member : object.members) {
        EXPECT_EQ(member.value.kind, JsonValue::Kind::Number) << member.name;
    }
}

TEST(MqttReadingJson, WritesOnlyFiniteNumbers) {
    ControllerReading reading;
    reading.address = "A";
    reading.responseP95Seconds = std::numeric_limits<double>::quiet_NaN();
    reading.lastGoodAnswerSeconds = std::numeric_limits<double>::infinity();
    const std::string json = MqttReadingJson(reading);
    EXPECT_NE(json.find(R"("response_p95_seconds":0,)"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("last_good_answer_timestamp_seconds":0,)"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("not_asked":1,)"), std::string::npos) << json;
    EXPECT_TRUE(std::holds_alternative<JsonValue>(ParseJson(json)));
}

TEST(MqttReadingJson, KeepsTheDecimalPointUnderALocaleWithAComma) {
    const std::string before = std::setlocale(LC_ALL, nullptr);
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
        TARVEL_SKIP_MISSING_TOOL("no de_DE.UTF-8 locale here (scripts/setup.sh makes one)");
    }
    const std::locale global = std::locale::global(std::locale("de_DE.UTF-8"));
    const std::string json = MqttReadingJson(SilentSeventeen());
    std::locale::global(global);
    std::setlocale(LC_ALL, before.c_str());
    EXPECT_EQ(json, kSilentSeventeenJson);
}

// --- When readings go out ---

const Instant kStart{std::chrono::hours(5)};

ControllerReading Reading(const std::string& address, const std::string& state, int requests) {
    ControllerReading reading;
    reading.address = address;
    reading.state = state;
    reading.requests = requests;
    return reading;
}

std::vector<std::string> Shown(const std::vector<ControllerReading>& readings) {
    std::vector<std::string> shown;
    for (const ControllerReading& reading : readings) {
        shown.push_back(reading.address + " " + reading.state + " " +
                        std::to_string(reading.requests));
    }
    return shown;
}

using Texts = std::vector<std::string>;

TEST(MqttSchedule, AFirstReadingAndAStateChangeGoOutAtOnce) {
    MqttSchedule schedule;
    EXPECT_TRUE(schedule.Offer(Reading("1", "not_asked", 0), kStart));
    EXPECT_EQ(Shown(schedule.Due(kStart)), Texts{"1 not_asked 0"});
    EXPECT_TRUE(schedule.Offer(Reading("1", "healthy", 1), kStart + 1s));
    EXPECT_EQ(Shown(schedule.Due(kStart + 1s)), Texts{"1 healthy 1"});
    EXPECT_TRUE(schedule.Offer(Reading("1", "silent", 2), kStart + 2s));
    EXPECT_EQ(Shown(schedule.Due(kStart + 2s)), Texts{"1 silent 2"});
    EXPECT_TRUE(schedule.Due(kStart + 2s).empty());
}

TEST(MqttSchedule, AControllerThatFlapsGoesOutAtMostOnceASecond) {
    MqttSchedule schedule;
    schedule.Offer(Reading("1", "healthy", 1), kStart);
    schedule.Due(kStart);
    // Its state changes with every exchange: the newest goes out a second after the last.
    EXPECT_FALSE(schedule.Offer(Reading("1", "intermittent", 2), kStart + 200ms));
    EXPECT_FALSE(schedule.Offer(Reading("1", "healthy", 3), kStart + 400ms));
    EXPECT_FALSE(schedule.Offer(Reading("1", "intermittent", 4), kStart + 600ms));
    EXPECT_TRUE(schedule.Due(kStart + 900ms).empty());
    EXPECT_EQ(Shown(schedule.Due(kStart + 1s)), Texts{"1 intermittent 4"});
}

TEST(MqttSchedule, OtherChangesGoOutAtMostEveryTenSeconds) {
    MqttSchedule schedule;
    schedule.Offer(Reading("1", "healthy", 1), kStart);
    ASSERT_EQ(schedule.Due(kStart).size(), 1u);
    for (int request = 2; request <= 10; ++request) {
        const Instant now = kStart + (request - 1) * 1s;
        EXPECT_FALSE(schedule.Offer(Reading("1", "healthy", request), now));
        EXPECT_TRUE(schedule.Due(now).empty()) << request;
    }
    EXPECT_TRUE(schedule.Due(kStart + 9999ms).empty());
    // The newest reading, not each one.
    EXPECT_EQ(Shown(schedule.Due(kStart + 10s)), Texts{"1 healthy 10"});
    EXPECT_TRUE(schedule.Due(kStart + 10s).empty());

    // Due when offered, once the ten seconds are over.
    EXPECT_FALSE(schedule.Offer(Reading("1", "healthy", 11), kStart + 19s));
    EXPECT_TRUE(schedule.Offer(Reading("1", "healthy", 12), kStart + 20s));
    EXPECT_EQ(Shown(schedule.Due(kStart + 20s)), Texts{"1 healthy 12"});
}

TEST(MqttSchedule, NothingGoesOutWhileNothingChanged) {
    MqttSchedule schedule;
    schedule.Offer(Reading("1", "healthy", 5), kStart);
    schedule.Due(kStart);
    EXPECT_FALSE(schedule.Offer(Reading("1", "healthy", 5), kStart + 1s));
    for (const Duration later : {Duration(10s), Duration(60s), Duration(std::chrono::hours(24))}) {
        EXPECT_FALSE(schedule.Offer(Reading("1", "healthy", 5), kStart + later));
        EXPECT_TRUE(schedule.Due(kStart + later).empty());
    }
}

TEST(MqttSchedule, AStateChangeIsNotHeldBackByThePacing) {
    MqttSchedule schedule;
    schedule.Offer(Reading("1", "healthy", 1), kStart);
    schedule.Due(kStart);
    EXPECT_FALSE(schedule.Offer(Reading("1", "healthy", 2), kStart + 1s));
    EXPECT_TRUE(schedule.Offer(Reading("1", "intermittent", 3), kStart + 2s));
    EXPECT_EQ(Shown(schedule.Due(kStart + 2s)), Texts{"1 intermittent 3"});
    // The pacing starts again from there.
    EXPECT_FALSE(schedule.Offer(Reading("1", "intermittent", 4), kStart + 11s));
    EXPECT_TRUE(schedule.Due(kStart + 11s).empty());
    EXPECT_EQ(Shown(schedule.Due(kStart + 12s)), Texts{"1 intermittent 4"});
}

TEST(MqttSchedule, EachControllerHasItsOwnPace) {
    MqttSchedule schedule;
    schedule.Offer(Reading("1", "healthy", 1), kStart);
    schedule.Offer(Reading("2", "healthy", 1), kStart);
    EXPECT_EQ(Shown(schedule.Due(kStart)), (Texts{"1 healthy 1", "2 healthy 1"}));
    schedule.Offer(Reading("2", "healthy", 2), kStart + 1s);
    schedule.Offer(Reading("3", "not_asked", 0), kStart + 5s);
    EXPECT_EQ(Shown(schedule.Due(kStart + 5s)), Texts{"3 not_asked 0"});
    schedule.Offer(Reading("1", "slow", 2), kStart + 6s);
    EXPECT_EQ(Shown(schedule.Due(kStart + 6s)), Texts{"1 slow 2"});
    EXPECT_EQ(Shown(schedule.Due(kStart + 10s)), Texts{"2 healthy 2"});
    schedule.Offer(Reading("3", "not_asked", 1), kStart + 6s);
    EXPECT_TRUE(schedule.Due(kStart + 14s).empty());
    EXPECT_EQ(Shown(schedule.Due(kStart + 15s)), Texts{"3 not_asked 1"});
}

// --- The publisher and a real broker ---

Instant Now() { return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now()); }

struct Received {
    std::string payload;
    bool retained = false;
    int qos = 0;
};

// A subscriber in a process of its own (see MqttTestPeer.cpp), and what it received, topic by
// topic.
class Subscriber {
public:
    Subscriber(int port, const std::string& filter) {
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "no pipe for the subscriber";
            return;
        }
        const std::string portText = std::to_string(port);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(pipe[1], STDOUT_FILENO);
            ::execl(TARVEL_MQTT_PEER, "mqtt_test_peer", "subscribe", portText.c_str(),
                    filter.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(pipe[1]);
        output_ = pipe[0];
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (!ready && std::chrono::steady_clock::now() < until) {
            Take(20ms);
        }
    }
    ~Subscriber() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (output_ >= 0) {
            ::close(output_);
        }
    }
    Subscriber(const Subscriber&) = delete;
    Subscriber& operator=(const Subscriber&) = delete;

    // Takes what has arrived, waiting up to `wait` for something.
    void Take(std::chrono::milliseconds wait) {
        pollfd readable{output_, POLLIN, 0};
        char chunk[4096];
        ssize_t got = 0;
        while (::poll(&readable, 1, static_cast<int>(wait.count())) > 0 &&
               (got = ::read(output_, chunk, sizeof chunk)) > 0) {
            unread_.append(chunk, static_cast<std::size_t>(got));
            wait = 0ms;
        }
        for (std::size_t end; (end = unread_.find('\n')) != std::string::npos;) {
            Line(unread_.substr(0, end));
            unread_.erase(0, end + 1);
        }
    }
    std::string Payload(const std::string& topic) const {
        const auto found = latest.find(topic);
        return found == latest.end() ? std::string() : found->second.payload;
    }

    bool ready = false;
    std::map<std::string, Received> latest;
    std::map<std::string, std::vector<std::string>> history;

private:
    // "TOPIC<tab>RETAINED<tab>QOS<tab>PAYLOAD", or "ready".
    void Line(const std::string& line) {
        if (line == "ready") {
            ready = true;
            return;
        }
        const std::size_t first = line.find('\t');
        const std::size_t second = line.find('\t', first + 1);
        const std::size_t third = line.find('\t', second + 1);
        if (third == std::string::npos) {
            ADD_FAILURE() << "the subscriber wrote " << line;
            return;
        }
        const std::string topic = line.substr(0, first);
        Received& received = latest[topic];
        received.retained = line.substr(first + 1, second - first - 1) == "1";
        received.qos = std::stoi(line.substr(second + 1, third - second - 1));
        received.payload = line.substr(third + 1);
        history[topic].push_back(received.payload);
    }

    pid_t pid_ = -1;
    int output_ = -1;
    std::string unread_;
};

// Polls until `done`, ticking the publisher (when there is one) as the watch's timer would.
template <class Done>
bool Until(Subscriber& subscriber, MqttPublisher* publisher, Done done,
           std::chrono::milliseconds limit = 5000ms) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (publisher != nullptr) {
            publisher->Tick(Now());
        }
        subscriber.Take(20ms);
        if (done()) {
            return true;
        }
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
    }
}

class MqttBroker : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::HaveMosquitto()) {
            TARVEL_SKIP_MISSING_TOOL(testing::kNoMosquitto);
        }
        broker_ = std::make_unique<Mosquitto>();
    }
    void TearDown() override {
        if (HasFailure() && broker_) {
            std::cerr << "mosquitto's log:\n" << broker_->Log();
        }
    }

    MqttTarget Target(const std::string& prefix) const {
        return {"127.0.0.1", static_cast<std::uint16_t>(broker_->port), prefix};
    }
    MqttPublisher::Log Logger() {
        return [this](const std::string& line) {
            EXPECT_EQ(std::this_thread::get_id(), testThread_) << "told from Paho's thread";
            log_.push_back(line);
        };
    }
    int Told(const std::string& what) const {
        int times = 0;
        for (const std::string& line : log_) {
            times += line.find(what) != std::string::npos;
        }
        return times;
    }
    std::string Broker() const { return "MQTT broker 127.0.0.1:" + std::to_string(broker_->port); }

    std::unique_ptr<Mosquitto> broker_;
    std::vector<std::string> log_;
    std::thread::id testThread_ = std::this_thread::get_id();
};

TEST_F(MqttBroker, PublishesRetainedReadingsAndTheLineStatus) {
    ASSERT_TRUE(broker_->Start());
    Subscriber live(broker_->port, "plant/hall 2/#");
    ASSERT_TRUE(live.ready);

    MqttPublisher publisher(Target("plant/hall 2"), "line1", Logger());
    publisher.Offer(SilentSeventeen(), Now());
    const std::string topic = "plant/hall 2/line1/17";
    const std::string status = "plant/hall 2/line1/status";
    ASSERT_TRUE(Until(live, &publisher, [&] {
        return live.latest.count(topic) != 0 && live.Payload(status) == "online";
    }));
    EXPECT_EQ(live.Payload(topic), kSilentSeventeenJson);
    EXPECT_EQ(live.latest[topic].qos, 1);
    EXPECT_EQ(live.latest[status].qos, 1);
    EXPECT_TRUE(publisher.Online());
    EXPECT_EQ(log_, std::vector<std::string>{Broker() + " connected"});
    EXPECT_NE(broker_->Log().find(" as line-tarvel-line1-" + std::to_string(::getpid())),
              std::string::npos);

    // Retained: one who subscribes later finds both.
    Subscriber later(broker_->port, "plant/hall 2/#");
    ASSERT_TRUE(Until(later, nullptr, [&] { return later.latest.size() == 2; }));
    EXPECT_TRUE(later.latest[topic].retained);
    EXPECT_EQ(later.Payload(topic), kSilentSeventeenJson);
    EXPECT_TRUE(later.latest[status].retained);
    EXPECT_EQ(later.Payload(status), "online");

    // Unchanged, nothing more goes out.
    publisher.Offer(SilentSeventeen(), Now());
    live.history.clear();
    Until(
        live, &publisher, [] { return false; }, 300ms);
    EXPECT_TRUE(live.history.empty());

    // A state change goes out at once, without waiting for the tick.
    ControllerReading healthy = SilentSeventeen();
    healthy.state = "healthy";
    healthy.requests = 41;
    // (a second after the last publication: a flapping controller goes out once a second).
    publisher.Offer(healthy, Now() + MqttSchedule::kStateSpacing);
    ASSERT_TRUE(
        Until(live, nullptr, [&] { return live.Payload(topic) == MqttReadingJson(healthy); }));

    // A clean end says "offline" itself, since the broker keeps the last will to itself then.
    const auto closing = std::chrono::steady_clock::now();
    publisher.Close();
    EXPECT_LT(std::chrono::steady_clock::now() - closing, 2500ms);
    ASSERT_TRUE(Until(live, nullptr, [&] { return live.Payload(status) == "offline"; }));
    Subscriber after(broker_->port, "plant/hall 2/line1/status");
    ASSERT_TRUE(Until(after, nullptr, [&] { return after.Payload(status) == "offline"; }));
    EXPECT_TRUE(after.latest[status].retained);

    // Nothing after the end.
    publisher.Offer(SilentSeventeen(), Now());
    publisher.Tick(Now());
    live.history.clear();
    Until(
        live, nullptr, [] { return false; }, 200ms);
    EXPECT_TRUE(live.history.empty());
}

TEST_F(MqttBroker, AnEmptyPrefixStartsTheTopicsAtTheLine) {
    ASSERT_TRUE(broker_->Start());
    Subscriber live(broker_->port, "#");
    ASSERT_TRUE(live.ready);
    MqttPublisher publisher(Target(""), "line/2#", Logger());
    EXPECT_EQ(publisher.StatusTopic(), "line_2_/status");
    publisher.Offer(Reading("A", "healthy", 1), Now());
    ASSERT_TRUE(Until(live, &publisher, [&] {
        return live.latest.count("line_2_/A") != 0 && live.Payload("line_2_/status") == "online";
    }));
}

TEST_F(MqttBroker, TheStatusIsOfflineWhileTheLinesPortIsLost) {
    ASSERT_TRUE(broker_->Start());
    Subscriber live(broker_->port, "site/#");
    ASSERT_TRUE(live.ready);
    MqttPublisher publisher(Target("site"), "kiln", Logger());
    publisher.SetLineUp(false);  // not yet open
    publisher.Offer(Reading("A", "healthy", 1), Now());
    ASSERT_TRUE(Until(live, &publisher, [&] {
        return live.latest.count("site/kiln/A") != 0 &&
               live.Payload("site/kiln/status") == "offline";
    }));
    publisher.SetLineUp(true);
    ASSERT_TRUE(
        Until(live, &publisher, [&] { return live.Payload("site/kiln/status") == "online"; }));
    publisher.SetLineUp(false);  // the adapter pulled out
    ASSERT_TRUE(
        Until(live, &publisher, [&] { return live.Payload("site/kiln/status") == "offline"; }));
}

TEST_F(MqttBroker, TheLastWillMarksTheLineOfflineWhenThePublisherIsKilled) {
    ASSERT_TRUE(broker_->Start());
    Subscriber live(broker_->port, "site/#");
    ASSERT_TRUE(live.ready);

    const std::string url = "mqtt://127.0.0.1:" + std::to_string(broker_->port) + "/site";
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl(TARVEL_MQTT_PEER, "mqtt_test_peer", "publish", url.c_str(), "killed", "2",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(child, 0);
    const bool up = Until(live, nullptr, [&] {
        return live.Payload("site/killed/status") == "online" &&
               live.latest.count("site/killed/7") != 0;
    });
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(up);
    EXPECT_TRUE(WIFSIGNALED(status));

    // At the latest one and a half keep-alive intervals later; at once when the broker sees the
    // connection close, as here.
    ASSERT_TRUE(Until(
        live, nullptr, [&] { return live.Payload("site/killed/status") == "offline"; }, 4000ms));
    Subscriber later(broker_->port, "site/killed/status");
    ASSERT_TRUE(
        Until(later, nullptr, [&] { return later.Payload("site/killed/status") == "offline"; }));
    EXPECT_TRUE(later.latest["site/killed/status"].retained);
    EXPECT_EQ(later.latest["site/killed/status"].qos, 1);
}

TEST_F(MqttBroker, ABrokerBackAfterARestartGetsTheNewestReadings) {
    ASSERT_TRUE(broker_->Start());
    const std::string topic = "p/l/3";
    MqttPublisher publisher(Target("p"), "l", Logger());
    {
        Subscriber live(broker_->port, "p/#");
        ASSERT_TRUE(live.ready);
        publisher.Offer(Reading("3", "healthy", 1), Now());
        publisher.Offer(Reading("4", "healthy", 1), Now());
        ASSERT_TRUE(Until(live, &publisher, [&] {
            return live.latest.count(topic) != 0 && live.latest.count("p/l/4") != 0;
        }));
    }

    broker_->Stop();
    const auto toldOfOutage = [&] {
        publisher.Tick(Now());
        return Told("unreachable") > 0;
    };
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (!toldOfOutage() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(log_.size(), 2u);
    EXPECT_EQ(log_[1], Broker() + " unreachable: connection lost") << log_[1];
    EXPECT_FALSE(publisher.Online());

    // Only the newest waits for the broker.
    publisher.Offer(Reading("3", "silent", 2), Now());
    publisher.Offer(Reading("3", "garbled", 3), Now());
    publisher.Tick(Now());

    // Back on the same port, with nothing retained; the publisher tries again a second after it
    // lost the connection.
    ASSERT_TRUE(broker_->Start());
    Subscriber back(broker_->port, "p/#");
    ASSERT_TRUE(back.ready);
    const std::string newest = MqttReadingJson(Reading("3", "garbled", 3));
    ASSERT_TRUE(Until(back, &publisher, [&] {
        return back.Payload(topic) == newest && back.Payload("p/l/status") == "online";
    }));
    EXPECT_EQ(back.history[topic], std::vector<std::string>{newest});
    // Unchanged since before, and sent again for the broker that lost it.
    ASSERT_TRUE(Until(back, &publisher, [&] {
        return back.Payload("p/l/4") == MqttReadingJson(Reading("4", "healthy", 1));
    }));
    EXPECT_TRUE(publisher.Online());
    EXPECT_EQ(Told("unreachable"), 1);
    EXPECT_EQ(log_.back(), Broker() + " connected again");
}

TEST_F(MqttBroker, ABrokerNotThereYetIsToldOnceAndWaitedFor) {
    MqttPublisher publisher(Target("p"), "l", Logger());
    publisher.Offer(Reading("5", "healthy", 1), Now());
    const auto since = std::chrono::steady_clock::now();
    while (Told("unreachable") == 0 && std::chrono::steady_clock::now() - since < 3s) {
        publisher.Tick(Now());
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0].rfind(Broker() + " unreachable: ", 0), 0u) << log_[0];

    // Past the first retry, which fails as well, and is not told again.
    while (std::chrono::steady_clock::now() - since < 1500ms) {
        publisher.Tick(Now());
        std::this_thread::sleep_for(20ms);
    }
    publisher.Offer(Reading("5", "silent", 2), Now());
    EXPECT_EQ(log_.size(), 1u);
    EXPECT_FALSE(publisher.Online());

    ASSERT_TRUE(broker_->Start());
    Subscriber live(broker_->port, "p/#");
    ASSERT_TRUE(live.ready);
    const std::string newest = MqttReadingJson(Reading("5", "silent", 2));
    ASSERT_TRUE(Until(
        live, &publisher, [&] { return live.Payload("p/l/5") == newest; }, 6000ms));
    EXPECT_EQ(log_.size(), 2u);
    EXPECT_EQ(log_.back(), Broker() + " connected");
}

TEST_F(MqttBroker, ACleanEndWithoutABrokerDoesNotHang) {
    MqttPublisher publisher(Target("p"), "l", Logger());
    publisher.Offer(Reading("5", "healthy", 1), Now());
    publisher.Tick(Now());
    const auto closing = std::chrono::steady_clock::now();
    publisher.Close();
    EXPECT_LT(std::chrono::steady_clock::now() - closing, 2500ms);
}

}  // namespace
}  // namespace tarvel
