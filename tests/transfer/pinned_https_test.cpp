#include <thread>

#include <gtest/gtest.h>

#include "test_peers.hpp"
#include "transfer/https_session.hpp"

namespace velk {
namespace {

using testing::ChildProcess;
using testing::SimPhone;
using testing::TempDir;

HttpsErrorKind failureKind(HttpsSession& session, const HttpsRequest& request) {
    try {
        session.send(request);
    } catch (const HttpsTransportError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "the request succeeded";
    return HttpsErrorKind::other;
}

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
    std::optional<ChildProcess> server;
};

TEST_F(OpenSslServer, PinAsOpensslPrintsItIsAccepted) {
    start({"-www"});
    ASSERT_NE(certificate.opensslFingerprint.find(':'), std::string::npos);
    auto session = makePinnedHttpsSession(certificate.opensslFingerprint);
    const HttpsResponse response = session->send(get(url()));
    EXPECT_EQ(response.status, 200);
}

TEST_F(OpenSslServer, WrongPinEndsTheHandshakeBeforeAnyRequestByte) {
    start({"-ign_eof"});
    const std::string wrongPin(64, 'a');
    auto session = makePinnedHttpsSession(wrongPin);
    EXPECT_EQ(failureKind(*session, get(url(), {{"Authorization", "Bearer secret-token-secret-token-secret"}})),
              HttpsErrorKind::cancelled);
    server->stop();
    const std::string log = testing::fileText(logPath);
    EXPECT_EQ(log.find("GET"), std::string::npos) << log;
    EXPECT_EQ(log.find("secret-token"), std::string::npos) << log;
}

TEST_F(OpenSslServer, RightPinDoesReachTheServerLog) {
    // The counterpart of the test above: this server does log request lines it receives.
    start({"-ign_eof"});
    auto session = makePinnedHttpsSession(certificate.opensslFingerprint, PinnedHttpsOptions{2000});
    EXPECT_EQ(failureKind(*session, get(url())), HttpsErrorKind::timedOut);
    server->stop();
    EXPECT_NE(testing::fileText(logPath).find("GET / HTTP/1.1"), std::string::npos);
}

TEST_F(OpenSslServer, ClientCertificateRequestIsRefused) {
    start({"-www", "-verify", "1"});
    auto session = makePinnedHttpsSession(certificate.opensslFingerprint);
    EXPECT_EQ(failureKind(*session, get(url())), HttpsErrorKind::cancelled);
}

TEST(PinnedHttps, NothingListeningIsNotTransient) {
    auto session = makePinnedHttpsSession(std::string(64, 'a'));
    EXPECT_EQ(failureKind(*session, get("https://127.0.0.1:" + std::to_string(testing::freeLoopbackPort()) + "/")),
              HttpsErrorKind::other);
}

// --- Against the simulated phone ---

class SimulatedPhone : public ::testing::Test {
protected:
    std::string url(const std::string& path) const { return phone.baseURL() + path; }
    HttpsRequest authorised(const std::string& path) {
        return get(url(path), {{"X-VELK-Session-ID", phone.sessionId}});
    }
    SimPhone phone;
};

TEST_F(SimulatedPhone, OneConnectionPerSessionAndNoLibraryHeaders) {
    phone.command(Json{{"cmd", "config"}, {"open", true}});
    phone.command(Json{{"cmd", "file"}, {"clipId", "clip"}, {"size", 1000}});
    auto first = makePinnedHttpsSession(phone.fingerprint);
    auto second = makePinnedHttpsSession(phone.fingerprint);
    HttpsRequest request = authorised("/velk/v1/files/clip");
    request.headers.emplace_back("Range", "bytes=0-99");
    EXPECT_EQ(first->send(request).status, 206);
    EXPECT_EQ(first->send(request).status, 206);
    EXPECT_EQ(second->send(request).status, 206);
    const Json log = phone.log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].at("connection"), log[1].at("connection"));
    EXPECT_NE(log[0].at("connection"), log[2].at("connection"));
    const Json& headers = log[0].at("headers");
    EXPECT_FALSE(headers.contains("accept"));
    EXPECT_FALSE(headers.contains("accept-encoding"));
    EXPECT_FALSE(headers.contains("user-agent"));
    EXPECT_FALSE(headers.contains("cookie"));
}

TEST_F(SimulatedPhone, PostCarriesExactlyItsHeadersAndBody) {
    auto session = makePinnedHttpsSession(phone.fingerprint);
    HttpsRequest request = get(url("/velk/v1/pair"), {{"Content-Type", "application/json"}, {"Accept", "application/json"}});
    request.method = "POST";
    request.body = "{\"pairingCode\":\"000000\"}";
    EXPECT_EQ(session->send(request).status, 403);
    const Json entry = phone.log().at(0);
    EXPECT_EQ(entry.at("method"), "POST");
    EXPECT_EQ(entry.at("body"), "{\"pairingCode\":\"000000\"}");
    EXPECT_EQ(entry.at("headers").at("content-type"), "application/json");
    EXPECT_FALSE(entry.at("headers").contains("expect"));
}

TEST_F(SimulatedPhone, RedirectIsReturnedNotFollowed) {
    phone.fault("catalog", "redirect", url("/velk/v1/elsewhere"));
    auto session = makePinnedHttpsSession(phone.fingerprint);
    const HttpsResponse response = session->send(authorised("/velk/v1/catalog"));
    EXPECT_EQ(response.status, 302);
    EXPECT_EQ(response.header("location"), url("/velk/v1/elsewhere"));
    EXPECT_EQ(phone.log().size(), 1u);
}

TEST_F(SimulatedPhone, BodiesAreBoundedWhileRead) {
    phone.command(Json{{"cmd", "config"}, {"open", true}});
    phone.command(Json{{"cmd", "file"}, {"clipId", "clip"}, {"size", 200'000}});
    auto session = makePinnedHttpsSession(phone.fingerprint);
    HttpsRequest request = authorised("/velk/v1/files/clip");
    request.maxBodyBytes = 1000;
    // A declared length over the bound stops the read at once.
    HttpsResponse response = session->send(request);
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(response.bodyExceededLimit);
    EXPECT_TRUE(response.body.empty());
    EXPECT_EQ(response.declaredContentLength(), 200'000);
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

TEST_F(SimulatedPhone, ReplyOfAnotherDeclaredLengthIsNotRead) {
    phone.command(Json{{"cmd", "config"}, {"open", true}});
    phone.command(Json{{"cmd", "file"}, {"clipId", "clip"}, {"size", 1000}});
    auto session = makePinnedHttpsSession(phone.fingerprint);
    HttpsRequest request = authorised("/velk/v1/files/clip");
    request.headers.emplace_back("Range", "bytes=0-99");
    request.requiredContentLength = 100;
    phone.fault("files", "rawBody", "short", 1);
    HttpsResponse response = session->send(request);
    EXPECT_EQ(response.status, 206);
    EXPECT_TRUE(response.bodyNotRead);
    EXPECT_TRUE(response.body.empty());
    response = session->send(request);
    EXPECT_FALSE(response.bodyNotRead);
    EXPECT_EQ(response.body.size(), 100u);
}

TEST_F(SimulatedPhone, TransportFailuresKeepTheirKind) {
    phone.command(Json{{"cmd", "config"}, {"open", true}});
    phone.command(Json{{"cmd", "file"}, {"clipId", "clip"}, {"size", 100'000}});
    auto session = makePinnedHttpsSession(phone.fingerprint, PinnedHttpsOptions{1000});
    const HttpsRequest request = authorised("/velk/v1/files/clip");
    phone.fault("files", "dropMidBody", nullptr, 1);
    EXPECT_EQ(failureKind(*session, request), HttpsErrorKind::connectionLost);
    phone.fault("files", "failConnection", nullptr, 1);
    EXPECT_EQ(failureKind(*session, request), HttpsErrorKind::connectionLost);
    phone.fault("files", "slowBody", 3, 1);
    EXPECT_EQ(failureKind(*session, request), HttpsErrorKind::timedOut);
    EXPECT_EQ(session->send(request).status, 200);
}

TEST_F(SimulatedPhone, InvalidateCancelsTheRequestUnderWay) {
    phone.command(Json{{"cmd", "config"}, {"open", true}});
    phone.command(Json{{"cmd", "file"}, {"clipId", "clip"}, {"size", 1000}});
    phone.fault("files", "slowBody", 5);
    auto session = makePinnedHttpsSession(phone.fingerprint);
    std::optional<HttpsErrorKind> kind;
    std::thread reader([&] { kind = failureKind(*session, authorised("/velk/v1/files/clip")); });
    for (int i = 0; i < 500 && phone.log().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    session->invalidate();
    reader.join();
    EXPECT_EQ(kind, HttpsErrorKind::cancelled);
    EXPECT_EQ(failureKind(*session, authorised("/velk/v1/files/clip")), HttpsErrorKind::cancelled);
}

TEST_F(SimulatedPhone, CancellationTokenStopsTheRequest) {
    phone.command(Json{{"cmd", "config"}, {"open", true}});
    auto session = makePinnedHttpsSession(phone.fingerprint);
    CancellationToken token;
    token.cancel();
    HttpsRequest request = authorised("/velk/v1/catalog");
    request.cancellation = &token;
    EXPECT_EQ(failureKind(*session, request), HttpsErrorKind::cancelled);
    EXPECT_TRUE(phone.log().empty());
}

TEST(PinnedHttpsChain, OnlyTheLeafCounts) {
    SimPhone phone(true);
    ASSERT_FALSE(phone.rootFingerprint.empty());
    const HttpsRequest request = get(phone.baseURL() + "/velk/v1/catalog");
    for (const std::string& pin : {phone.rootFingerprint, phone.intermediateFingerprint}) {
        auto session = makePinnedHttpsSession(pin);
        EXPECT_EQ(failureKind(*session, request), HttpsErrorKind::cancelled);
    }
    EXPECT_TRUE(phone.log().empty());
    auto session = makePinnedHttpsSession(phone.fingerprint);
    EXPECT_EQ(session->send(request).status, 401);
}

TEST(PinnedHttps, HeaderValuesWithLineBreaksAreRefused) {
    auto session = makePinnedHttpsSession(std::string(64, 'a'));
    EXPECT_EQ(failureKind(*session, get("https://127.0.0.1:1/", {{"X-VELK-Session-ID", "a\r\nb"}})), HttpsErrorKind::other);
}

} // namespace
} // namespace velk
