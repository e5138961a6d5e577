#include "icecast_fixture.h"

#include "net/http_request.h"
#include "net/percent_encode.h"
#include "net/radio/radio_resolver.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

const char* kSourcePassword = "srcpw";

} // namespace

IcecastFixture::IcecastFixture() = default;

IcecastFixture::~IcecastFixture() {
    for (auto& [mount, process] : sources_)
        process->kill();
    server_.kill();
}

bool IcecastFixture::start(std::string& error) {
    const std::string program = platform::FindOnSearchPath("icecast2");
    if (program.empty()) {
        error = "icecast2 is not installed (scripts/install-deps.sh installs it)";
        return false;
    }
    // The server now and then stops answering right after its first requests when started here (not when started
    // from a shell); a start that does not settle is given up and made again on a new port.
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (attempt > 0) server_.kill();
        if (startOnce(program, error)) return true;
    }
    return false;
}

bool IcecastFixture::startOnce(const std::string& program, std::string& error) {
    port_ = FreePort();
    const std::string d = dir_.str();
    // The server may run as another user: it must be able to write its logs here.
    std::filesystem::permissions(dir_.path(), std::filesystem::perms::all);
    const std::string owner =
        ::geteuid() == 0 ? "<changeowner><user>nobody</user><group>nogroup</group></changeowner>" : "";
    std::ofstream(dir_ / "icecast.xml")
        << "<icecast><limits><clients>20</clients><sources>4</sources><source-timeout>10</source-timeout>"
           "<burst-size>65536</burst-size></limits>"
           "<authentication><source-password>"
        << kSourcePassword
        << "</source-password><admin-user>admin</admin-user><admin-password>adminpw</admin-password>"
           "</authentication><hostname>127.0.0.1</hostname>"
           "<listen-socket><port>"
        << port_ << "</port><bind-address>127.0.0.1</bind-address></listen-socket><fileserve>0</fileserve>"
        << "<paths><basedir>" << d << "</basedir><logdir>" << d << "</logdir><webroot>" << d << "</webroot><adminroot>"
        << d << "</adminroot></paths><logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog>"
        << "<loglevel>2</loglevel></logging><security><chroot>0</chroot>" << owner << "</security></icecast>";
    if (!server_.start(program, {"-c", (dir_ / "icecast.xml").string()}, false, &error)) return false;
    // Ready once it answers a request. A mount that does not exist is asked for, not a status page: status pages go
    // through the server's stylesheets, which this set-up does not have, and such a request can leave it hanging.
    // Right after its start the server may still drop a connection now and then: ready after three answers in a row.
    int answered = 0;
    const bool up = testsupport::WaitFor(
        [&] {
            net::HttpRequest request;
            request.url = url("/ready-probe");
            request.timeoutMs = 2000; // a machine busy with the rest of the suite answers late
            net::HttpResponse response;
            answered = net::SendHttpRequest(request, response) ? answered + 1 : 0;
            return answered >= 3;
        },
        15000);
    if (!up)
        error = "icecast2 did not answer on port " + std::to_string(port_) +
                "; its log: " + testsupport::ReadFile(dir_ / "error.log");
    return up;
}

std::string IcecastFixture::url(const std::string& mount) const {
    return "http://127.0.0.1:" + std::to_string(port_) + mount;
}

bool IcecastFixture::startSource(const std::string& mount, const std::string& titleArgs) {
    const bool opus = mount.size() > 5 && mount.compare(mount.size() - 5, 5, ".opus") == 0;
    const bool ogg = opus || (mount.size() > 4 && mount.compare(mount.size() - 4, 4, ".ogg") == 0);
    std::vector<std::string> args = {"-nostdin",
                                     "-hide_banner",
                                     "-loglevel",
                                     "error",
                                     "-re",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "sine=frequency=440:sample_rate=44100",
                                     "-ac",
                                     "2"};
    if (opus) {
        for (const char* a : {"-c:a", "libopus", "-b:a", "96k", "-content_type", "audio/ogg"})
            args.push_back(a);
    } else if (ogg) {
        for (const char* a : {"-c:a", "libvorbis", "-content_type", "application/ogg"})
            args.push_back(a);
    } else {
        for (const char* a : {"-c:a", "libmp3lame", "-b:a", "128k", "-content_type", "audio/mpeg"})
            args.push_back(a);
    }
    size_t at = 0;
    while (at < titleArgs.size()) {
        size_t end = titleArgs.find('\x1f', at);
        if (end == std::string::npos) end = titleArgs.size();
        args.push_back(titleArgs.substr(at, end - at));
        at = end + 1;
    }
    for (const std::string& a :
         {std::string("-ice_name"), std::string("Loopback Radio"), std::string("-f"), std::string(ogg ? "ogg" : "mp3"),
          "icecast://source:" + std::string(kSourcePassword) + "@127.0.0.1:" + std::to_string(port_) + mount})
        args.push_back(a);
    auto process = std::make_unique<platform::ChildProcess>();
    if (!process->start(platform::FindOnSearchPath("ffmpeg"), args, false)) return false;
    sources_[mount] = std::move(process);
    return testsupport::WaitFor(
        [&] {
            std::string type, name, br;
            return net::ProbeIcyStream(url(mount), type, name, br);
        },
        20000); // ffmpeg and the server start slowly on a busy machine
}

void IcecastFixture::stopSource(const std::string& mount) {
    auto it = sources_.find(mount);
    if (it == sources_.end()) return;
    it->second->kill();
    sources_.erase(it);
}

bool IcecastFixture::setTitle(const std::string& mount, const std::string& title) {
    net::HttpRequest request;
    request.url =
        url("/admin/metadata?mount=" + net::PercentEncode(mount) + "&mode=updinfo&song=" + net::PercentEncode(title));
    request.headers.emplace_back("Authorization", "Basic YWRtaW46YWRtaW5wdw=="); // admin:adminpw
    net::HttpResponse response;
    return net::SendHttpRequest(request, response) && response.status == 200;
}
