#include <thread>

#include <gtest/gtest.h>

#include "test_peers.hpp"
#include "transfer/https_session.hpp"

namespace velk {
namespace {

using testing::SimPhone;
using testing::TempDir;

// The kind of a transport failure; the description too for a refused pin.
std::string failure(HttpsSession& session, const HttpsRequest& request) {
    try {
        return "succeeded with " + std::to_string(session.send(request).status);
    } catch (const HttpsTransportError& error) {
        switch (error.kind()) {
        case HttpsErrorKind::cancelled: return std::string("cancelled: ") + error.what();
        case HttpsErrorKind::timedOut: return "timed out";
        case HttpsErrorKind::connectionLost: return "connection lost";
        default: return "other";
        }
    }
}

const std::string pinRefused = "cancelled: The camera's certificate does not match the fingerprint it advertised.";

HttpsRequest get(const std::string& url, HttpHeaders headers = {}) {
    HttpsRequest request;
    request.url = url;
    request.headers = std::move(headers);
    return request;
}

// --- The pin against openssl s_server ---

class OpenSslServer : public ::testing::Test {
protected:
    void start(const std::vector<std::string>& extra) {
        port = testing::freeLoopbackPort();
        std::vector<std::string> argv = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                                         certificate.certPath, "-key", certificate.keyPath};
        argv.insert(argv.end(), extra.begin(), extra.end());
        server.emplace(argv, logPath);
        ASSERT_TRUE(testing::waitForListener(port));
    }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port) + "/"; }

    TempDir dir;
    testing::TestCertificate certificate = testing::makeSelfSignedCertificate(dir);
    std::string logPath = dir / "s_server.log";
    int port = 0;
    std::optional<testing::ChildProcess> server;
};

TEST_F(OpenSslServer, PinAsOpensslPrintsItIsAccepted) {
    start({"-www"});
    ASSERT_NE(certificate.opensslFingerprint.find(':'), std::string::npos);
    EXPECT_EQ(failure(*makePinnedHttpsSession(certificate.opensslFingerprint), get(url())), "succeeded with 200");
}

TEST_F(OpenSslServer, WrongPinEndsTheHandshakeBeforeAnyRequestByte) {
    start({"-ign_eof"});
    auto wrong = makePinnedHttpsSession(std::string(64, 'a'));
    EXPECT_EQ(failure(*wrong, get(url(), {{"Authorization", "Bearer secret-token-secret-token-secret"}})), pinRefused);
    // The right pin on a second connection shows that this server does log the request lines it receives.
    auto right = makePinnedHttpsSession(certificate.opensslFingerprint, PinnedHttpsOptions{1000});
    EXPECT_EQ(failure(*right, get(url() + "second")), "timed out");
    server->stop();
    const std::string log = testing::fileText(logPath);
    EXPECT_NE(log.find("GET /second HTTP/1.1"), std::string::npos) << log;
    EXPECT_EQ(log.find("GET / "), std::string::npos) << log;
    EXPECT_EQ(log.find("secret-token"), std::string::npos) << log;
}

TEST_F(OpenSslServer, ClientCertificateRequestIsRefused) {
    start({"-www", "-verify", "1"});
    EXPECT_EQ(failure(*makePinnedHttpsSession(certificate.opensslFingerprint), get(url())).substr(0, 9), "cancelled");
}

TEST(PinnedHttps, NothingListeningAndBrokenHeaderValuesAreNotTransient) {
    auto session = makePinnedHttpsSession(std::string(64, 'a'));
    EXPECT_EQ(failure(*session, get("https://127.0.0.1:" + std::to_string(testing::freeLoopbackPort()) + "/")), "other");
    EXPECT_EQ(failure(*session, get("https://127.0.0.1:1/", {{"X-VELK-Session-ID", "a\r\nb"}})), "other");
}

TEST(PinnedHttps, OnlyTheLeafOfAChainCounts) {
    SimPhone phone(true);
    ASSERT_FALSE(phone.rootFingerprint.empty());
    const HttpsRequest request = get(phone.baseURL() + "/velk/v1/catalog");
    for (const std::string& pin : {phone.rootFingerprint, phone.intermediateFingerprint}) {
        EXPECT_EQ(failure(*makePinnedHttpsSession(pin), request), pinRefused);
    }
    EXPECT_TRUE(phone.log().empty());
    EXPECT_EQ(failure(*makePinnedHttpsSession(phone.fingerprint), request), "succeeded with 401");
}

// --- Against the simulated phone ---

class SimulatedPhone : public ::testing::Test {
protected:
    SimulatedPhone() {
        phone.command(Json{{"cmd", "config"}, {"open", true}});
        phone.command(Json{{"cmd", "file"}, {"clipId", "clip"}, {"size", 200'000}});
    }
    HttpsRequest authorised(const std::string& path, const std::string& range = {}) {
        HttpsRequest request = get(phone.baseURL() + path, {{"X-VELK-Session-ID", phone.sessionId}});
        if (!range.empty()) request.headers.emplace_back("Range", range);
        return request;
    }
    SimPhone phone;
};

TEST_F(SimulatedPhone, OneConnectionPerSessionAndNoLibraryHeaders) {
    auto first = makePinnedHttpsSession(phone.fingerprint);
    auto second = makePinnedHttpsSession(phone.fingerprint);
    const HttpsRequest request = authorised("/velk/v1/files/clip", "bytes=0-99");
    for (auto* session : {first.get(), first.get(), second.get()}) EXPECT_EQ(session->send(request).status, 206);
    HttpsRequest post = get(phone.baseURL() + "/velk/v1/pair", {{"Content-Type", "application/json"}});
    post.method = "POST";
    post.body = "{\"pairingCode\":\"000000\"}";
    EXPECT_EQ(first->send(post).status, 403);

    const Json log = phone.log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].at("connection"), log[1].at("connection"));
    EXPECT_NE(log[0].at("connection"), log[2].at("connection"));
    for (const char* header : {"accept", "accept-encoding", "user-agent", "cookie"}) {
        EXPECT_FALSE(log[0].at("headers").contains(header)) << header;
    }
    EXPECT_EQ(log[3].at("method"), "POST");
    EXPECT_EQ(log[3].at("body"), "{\"pairingCode\":\"000000\"}");
    EXPECT_EQ(log[3].at("headers").at("content-type"), "application/json");
    EXPECT_FALSE(log[3].at("headers").contains("expect"));
}

// Connections go to the address DNS-SD resolved; the URL, and so the Host header, keep the name.
TEST_F(SimulatedPhone, ResolvedAddressIsWhereTheSessionConnects) {
    PinnedHttpsOptions options;
    options.resolvedAddress = "127.0.0.1";
    auto session = makePinnedHttpsSession(phone.fingerprint, options);
    const std::string host = "velk-phone1.local:" + std::to_string(phone.port);
    HttpsRequest request = get("https://" + host + "/velk/v1/files/clip", {{"X-VELK-Session-ID", phone.sessionId}});
    request.headers.emplace_back("Range", "bytes=0-9");
    for (int i = 0; i < 2; ++i) EXPECT_EQ(session->send(request).status, 206);
    const Json log = phone.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].at("headers").at("host"), host);
    EXPECT_EQ(log[0].at("connection"), log[1].at("connection"));
}

TEST_F(SimulatedPhone, RedirectIsReturnedNotFollowed) {
    phone.fault("catalog", "redirect", phone.baseURL() + "/velk/v1/elsewhere");
    const HttpsResponse response = makePinnedHttpsSession(phone.fingerprint)->send(authorised("/velk/v1/catalog"));
    EXPECT_EQ(response.status, 302);
    EXPECT_EQ(response.header("location"), phone.baseURL() + "/velk/v1/elsewhere");
    EXPECT_EQ(phone.log().size(), 1u);
}

TEST_F(SimulatedPhone, BodiesAreBoundedWhileRead) {
    auto session = makePinnedHttpsSession(phone.fingerprint);
    HttpsRequest request = authorised("/velk/v1/files/clip");
    request.maxBodyBytes = 1000;
    // A declared length over the bound stops the read at once.
    HttpsResponse response = session->send(request);
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(response.bodyExceededLimit);
    EXPECT_TRUE(response.body.empty());
    EXPECT_EQ(response.declaredContentLength(), 200'000);
    // A reply declaring another length than the one required is left unread.
    HttpsRequest ranged = authorised("/velk/v1/files/clip", "bytes=0-99");
    ranged.requiredContentLength = 100;
    phone.fault("files", "rawBody", "short", 1);
    response = session->send(ranged);
    EXPECT_EQ(response.status, 206);
    EXPECT_TRUE(response.bodyNotRead);
    EXPECT_TRUE(response.body.empty());
    response = session->send(ranged);
    EXPECT_FALSE(response.bodyNotRead);
    EXPECT_EQ(response.body.size(), 100u);
    // Without a declared length the read stops as soon as the body passes the bound.
    phone.fault("files", "noLength");
    response = session->send(request);
    EXPECT_TRUE(response.bodyExceededLimit);
    EXPECT_LE(response.body.size(), 1000u);
    // Within the bound the whole body arrives.
    request.maxBodyBytes = 200'000;
    response = session->send(request);
    EXPECT_FALSE(response.bodyExceededLimit);
    EXPECT_EQ(response.body.size(), 200'000u);
}

TEST_F(SimulatedPhone, TransportFailuresKeepTheirKind) {
    auto session = makePinnedHttpsSession(phone.fingerprint, PinnedHttpsOptions{1000});
    const HttpsRequest request = authorised("/velk/v1/files/clip");
    const std::vector<std::pair<std::string, Json>> faults = {{"dropMidBody", nullptr}, {"failConnection", nullptr}, {"slowBody", 3}};
    const std::vector<std::string> kinds = {"connection lost", "connection lost", "timed out"};
    for (std::size_t i = 0; i < faults.size(); ++i) {
        phone.fault("files", faults[i].first, faults[i].second, 1);
        EXPECT_EQ(failure(*session, request), kinds[i]) << faults[i].first;
    }
    EXPECT_EQ(failure(*session, request), "succeeded with 200");

    // A reply that stops arriving times out after the idle time, long before the whole-request limit.
    auto idle = makePinnedHttpsSession(phone.fingerprint, PinnedHttpsOptions{60'000, 1000});
    phone.fault("files", "slowBody", 20, 1);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(failure(*idle, request), "timed out");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

    // A cancelled token stops a request before it is sent.
    CancellationToken token;
    token.cancel();
    HttpsRequest cancelled = authorised("/velk/v1/catalog");
    cancelled.cancellation = &token;
    phone.clear();
    EXPECT_EQ(failure(*session, cancelled).substr(0, 9), "cancelled");
    EXPECT_TRUE(phone.log().empty());
}

TEST_F(SimulatedPhone, InvalidateCancelsTheRequestUnderWay) {
    phone.fault("files", "slowBody", 5);
    auto session = makePinnedHttpsSession(phone.fingerprint);
    std::string result;
    std::thread reader([&] { result = failure(*session, authorised("/velk/v1/files/clip")); });
    for (int i = 0; i < 500 && phone.log().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    session->invalidate();
    reader.join();
    EXPECT_EQ(result.substr(0, 9), "cancelled");
    EXPECT_EQ(failure(*session, authorised("/velk/v1/files/clip")).substr(0, 9), "cancelled");
}

} // namespace
} // namespace velk
