// What the update tests serve: a certificate authority and a certificate for 127.0.0.1 made
// with openssl, an Ed25519 signing key made the same way, packages signed with
// `vextalk-dev sign-update`, and appcast documents of the app's feed format. The keys are made
// once per test program, in a folder that lives as long as it.
#pragma once

#include <QByteArray>
#include <QString>

#include <filesystem>
#include <string>
#include <vector>

struct UpdateKeys {
    std::filesystem::path authority;       // PEM certificate of the test's authority
    std::filesystem::path certificate;     // for 127.0.0.1, issued by the authority
    std::filesystem::path certificateKey;
    std::filesystem::path signingKey;      // PEM Ed25519 private key
    QByteArray publicKey;                  // its 32 raw bytes

    static const UpdateKeys &shared();  // throws std::runtime_error when openssl fails
};

// The enclosure attributes (length="..." vt:sha256="..." vt:signature="...") that
// `vextalk-dev sign-update` prints for `package` as `version`.
std::string signPackage(const std::filesystem::path &package, const std::string &version);
// `attributes` with one byte of its signature flipped.
std::string withFlippedSignatureByte(const std::string &attributes);

struct FeedItem {
    std::string version;
    std::string displayVersion;
    std::string url;
    std::string enclosureAttributes;  // as signPackage gives them
};
// An RSS 2.0 appcast with `items`, in the app's namespace.
std::string appcastDocument(const std::vector<FeedItem> &items);

// A shell script that creates `marker` when run: the package the tests serve.
std::string markerPackage(const std::filesystem::path &marker);
