/*
 * Builds the fixtures of the update tests by running external programs: openssl makes a
 * short-lived authority, a server certificate and a signing key, and the vextalk-dev program signs
 * packages with that key. The key set is built on the first call of UpdateKeys::shared() and then
 * reused, so signPackage creates it when nothing has done so before. The attribute text
 * signPackage returns goes into a FeedItem, directly or after withFlippedSignatureByte has damaged
 * it, and appcastDocument writes it into the enclosure element. A failing program surfaces as
 * std::runtime_error.
 */
#include "Services/UpdateTestSupport.h"

#include "test_paths.h"

#include "test_support/run_command.h"
#include "test_support/temp_dir.h"

#include <regex>
#include <stdexcept>

namespace {

// Needs at least one argument, because the failure message names the openssl subcommand through
// arguments.front().
void runOpenssl(const std::vector<std::string> &arguments)
{
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto result = test_support::run_command(argv, {.timeout = std::chrono::seconds(60)});
    if (result.status != 0)
        throw std::runtime_error("openssl " + arguments.front() + " failed: " + result.err);
}

// The order matters: the authority's key must exist before it can issue the server certificate,
// and the private signing key before its public half can be exported.
UpdateKeys makeKeys(const std::filesystem::path &folder)
{
    UpdateKeys keys;
    keys.authority = folder / "authority.pem";
    const auto authorityKey = folder / "authority.key";
    keys.certificate = folder / "server.pem";
    keys.certificateKey = folder / "server.key";
    keys.signingKey = folder / "signing.pem";
    // -nodes leaves the private keys without a passphrase, so openssl does not stop to ask for
    // one.
    const std::vector<std::string> ecKey{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2"};
    std::vector<std::string> authority{"req", "-x509"};
    authority.insert(authority.end(), ecKey.begin(), ecKey.end());
    authority.insert(authority.end(), {"-subj", "/CN=VexTalk Test Authority", "-addext", "basicConstraints=critical,CA:TRUE",
                                       "-addext", "keyUsage=critical,keyCertSign,cRLSign", "-keyout",
                                       authorityKey.string(), "-out", keys.authority.string()});
    runOpenssl(authority);
    std::vector<std::string> server{"req", "-x509"};
    server.insert(server.end(), ecKey.begin(), ecKey.end());
    // -CA and -CAkey make the authority the issuer; with -x509 alone the certificate would be
    // self-signed. The address stands in subjectAltName as an IP entry because TLS clients match
    // an IP address there.
    server.insert(server.end(), {"-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-addext",
                                 "basicConstraints=CA:FALSE", "-CA", keys.authority.string(), "-CAkey",
                                 authorityKey.string(), "-keyout", keys.certificateKey.string(), "-out",
                                 keys.certificate.string()});
    runOpenssl(server);
    runOpenssl({"genpkey", "-algorithm", "ed25519", "-out", keys.signingKey.string()});
    const auto publicDer = folder / "signing.pub.der";
    runOpenssl({"pkey", "-in", keys.signingKey.string(), "-pubout", "-outform", "DER", "-out", publicDer.string()});
    const std::string der = test_support::read_file(publicDer);
    // Guards the subtraction below, which would wrap around on a shorter result. An Ed25519 public
    // key in DER is normally 44 bytes, so the copy starts at offset 12.
    if (der.size() < 32)
        throw std::runtime_error("openssl gave no Ed25519 public key");
    keys.publicKey = QByteArray(der.data() + der.size() - 32, 32);  // the raw key ends the DER form
    return keys;
}

} // namespace

const UpdateKeys &UpdateKeys::shared()
{
    // Declared before the keys because makeKeys writes into it. If makeKeys throws, the folder
    // stays and the next call tries again in it.
    static const test_support::TempDir folder;
    static const UpdateKeys keys = makeKeys(folder.path());
    return keys;
}

std::string signPackage(const std::filesystem::path &package, const std::string &version)
{
    const auto result = test_support::run_command(
        {VEXTALK_DEV_PROGRAM, "sign-update", UpdateKeys::shared().signingKey.string(), package.string(), version},
        {.env = {{"QT_QPA_PLATFORM", "offscreen"}}, .timeout = std::chrono::seconds(60)});
    if (result.status != 0)
        throw std::runtime_error("vextalk-dev sign-update failed: " + result.err);
    std::string line = result.out;
    // The line is pasted into an XML tag, so its closing line feeds are cut off.
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    return line;
}

std::string withFlippedSignatureByte(const std::string &attributes)
{
    static const std::regex signature(R"re(vt:signature="([^"]*)")re");
    std::smatch match;
    if (!std::regex_search(attributes, match, signature))
        throw std::runtime_error("no signature in " + attributes);
    QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(match[1].str()));
    // Flipping the lowest bit, such as 0x40 to 0x41, keeps the length, so the result is still
    // well-formed base64 and differs in value alone. Index 10 needs a signature of at least eleven
    // bytes.
    bytes[10] = char(bytes[10] ^ 0x01);
    return match.prefix().str() + "vt:signature=\"" + bytes.toBase64().toStdString() + "\"" + match.suffix().str();
}

// Values are inserted as they stand, so callers pass text that is already valid in XML. An empty
// list gives a channel without items.
std::string appcastDocument(const std::vector<FeedItem> &items)
{
    std::string document = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                           "<rss version=\"2.0\" xmlns:vt=\"urn:com.morlenco.vextalk:appcast:1\">\n"
                           "  <channel><title>VexTalk</title>\n";
    for (const FeedItem &item : items) {
        document += "    <item>\n      <title>VexTalk " + item.displayVersion + "</title>\n";
        document += "      <vt:version>" + item.version + "</vt:version>\n";
        document += "      <vt:displayVersion>" + item.displayVersion + "</vt:displayVersion>\n";
        document += "      <enclosure url=\"" + item.url + "\" " + item.enclosureAttributes
                    + " type=\"application/octet-stream\"/>\n    </item>\n";
    }
    return document + "  </channel>\n</rss>\n";
}

std::string markerPackage(const std::filesystem::path &marker)
{
    // The single quotes keep a path with spaces as one argument of touch.
    return "#!/bin/sh\n# The package of the update tests: running it leaves a marker.\ntouch '" + marker.string() + "'\n";
}
