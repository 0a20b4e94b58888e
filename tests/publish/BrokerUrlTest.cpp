// The broker URL as the operator types it.
#include "publish/BrokerUrl.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct UrlCase {
    std::string text;
    bool accepted;
    bool tls;
    std::string userName;
    std::string host;
    int port;
    std::string prefix;
    std::string hostAndPort;
    std::string reasonPart;  // a word the refusal must contain
};

TEST(BrokerUrl, TakesTheUsualFormsAndRefusesTheRestWithAReason) {
    const UrlCase cases[] = {
        {"mqtt://broker", true, false, "", "broker", 1883, "", "broker:1883", ""},
        {"mqtts://broker", true, true, "", "broker", 8883, "", "broker:8883", ""},
        {"mqtt://broker.plant.example:11883/plant/hall3/line3", true, false, "",
         "broker.plant.example", 11883, "plant/hall3/line3", "broker.plant.example:11883", ""},
        {"mqtts://line3@10.1.2.3/qiro7", true, true, "line3", "10.1.2.3", 8883, "qiro7",
         "10.1.2.3:8883", ""},
        {"mqtt://ops%40plant@broker/", true, false, "ops@plant", "broker", 1883, "", "broker:1883",
         ""},
        {"mqtt://[::1]", true, false, "", "::1", 1883, "", "[::1]:1883", ""},
        {"mqtts://u@[fd00::12:34]:8884/a", true, true, "u", "fd00::12:34", 8884, "a",
         "[fd00::12:34]:8884", ""},
        {"mqtt://user:secret@broker", false, false, "", "", 0, "", "", "password"},
        {"mqtt://user:p@ss@broker", false, false, "", "", 0, "", "", "password"},
        {"http://broker", false, false, "", "", 0, "", "", "mqtt://"},
        {"MQTT://broker", false, false, "", "", 0, "", "", "mqtt://"},
        {"mqtt://", false, false, "", "", 0, "", "", "host"},
        {"mqtt://@broker", false, false, "", "", 0, "", "", "user"},
        {"mqtt://bad%4@broker", false, false, "", "", 0, "", "", "user"},
        {"mqtt://broker:0", false, false, "", "", 0, "", "", "port"},
        {"mqtt://broker:65536", false, false, "", "", 0, "", "", "port"},
        {"mqtt://broker:", false, false, "", "", 0, "", "", "port"},
        {"mqtt://broker:88x", false, false, "", "", 0, "", "", "port"},
        {"mqtt://bro ker", false, false, "", "", 0, "", "", "host"},
        {"mqtt://[::1", false, false, "", "", 0, "", "", "IPv6"},
        {"mqtt://[::1]x", false, false, "", "", 0, "", "", "IPv6"},
        {"mqtt://[]", false, false, "", "", 0, "", "", "IPv6"},
        {"mqtt://broker/plant/+/line", false, false, "", "", 0, "", "", "'+'"},
        {"mqtt://broker/plant/#", false, false, "", "", 0, "", "", "'#'"},
        {"mqtt://broker/plant//line", false, false, "", "", 0, "", "", "empty level"},
        {"mqtt://broker/plant/", false, false, "", "", 0, "", "", "empty level"},
        {"mqtt://broker/$SYS/x", false, false, "", "", 0, "", "", "'$'"},
        {"mqtt://broker/a?b=c", false, false, "", "", 0, "", "", "query"},
    };
    for (const UrlCase& c : cases) {
        SCOPED_TRACE(c.text);
        BrokerUrl url;
        std::string reason;
        ASSERT_EQ(ParseBrokerUrl(c.text, url, reason), c.accepted) << reason;
        if (!c.accepted) {
            EXPECT_NE(reason.find(c.reasonPart), std::string::npos) << reason;
            continue;
        }
        EXPECT_TRUE(reason.empty());
        EXPECT_EQ(url.tls, c.tls);
        EXPECT_EQ(url.userName, c.userName);
        EXPECT_EQ(url.host, c.host);
        EXPECT_EQ(url.port, c.port);
        EXPECT_EQ(url.topicPrefix, c.prefix);
        EXPECT_EQ(HostAndPort(url), c.hostAndPort);
    }
}

}  // namespace
