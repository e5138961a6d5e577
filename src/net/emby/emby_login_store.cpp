/*
 * Keeps the Emby client's device id as plain text and its sign-in as an AES-256-GCM blob on disk.
 * A save runs from FormatEmbyLoginText through LoadKey and Seal to one atomic write; a load goes
 * back through Open and ParseEmbyLoginText, which also checks the server. The device id takes its
 * own route: cache, device file, settings folder, then a newly generated id. g_storageMutex guards
 * the cached id and is not recursive, so the path helpers called under it must not lock it
 * themselves.
 */
#include "net/emby/emby_login_store.h"

#include "net/emby/emby_urls.h"
#include "platform/app_folders.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/secret_redact.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace net {

namespace {

// First line of the plain sign-in text. ParseEmbyLoginText refuses a text with a different first
// line, so changing this value turns every saved sign-in into "not signed in".
constexpr char kMarker[] = "ULVO-EMBY-2";
constexpr char kFileLabel[] = "emby: prihlaseni/id zarizeni";
// Authenticated together with the ciphertext but not stored in the file. Seal and Open must feed
// the same bytes, otherwise the tag check fails.
constexpr char kAssociated[] = "Ulvo Emby token";
constexpr size_t kKeyBytes = 32, kNonceBytes = 12, kTagBytes = 16;

std::mutex g_storageMutex;
// Empty means not determined yet; read and written only while g_storageMutex is held.
std::string g_cachedDeviceId;

bool IsDeviceIdChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// Keeps line breaks out of the token and user id, since the sign-in text separates its fields by
// '\n'. An empty text is refused too.
bool IsCleanLine(const std::string& text) {
    if (text.empty()) return false;
    for (char ch : text) {
        // Where char is signed, UTF-8 bytes would be negative and fail the test below 32; the cast
        // lets bytes from 128 up pass.
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 32 || c == 127) return false;
    }
    return true;
}

// Raw bytes in pieces of 1024 until the end or until at least `limit` are in.
std::string ReadCapped(const std::string& path, size_t limit) {
    std::string out;
    FILE* f = platform::OpenRegularFileForReading(path);
    if (!f) return out;
    char piece[1024];
    // The limit is checked between pieces, so a result can exceed it: limit 64 still returns up to
    // 1024 bytes. Callers therefore check the size themselves. A missing file, an empty one and
    // one that fails on the first read all give an empty string.
    while (out.size() < limit) {
        const size_t got = std::fread(piece, 1, sizeof piece, f);
        if (got == 0) break;
        out.append(piece, got);
    }
    std::fclose(f);
    return out;
}

// getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
// continues from what is already filled. After false the buffer may be partly written and must not
// be used.
bool RandomBytes(unsigned char* out, size_t n) {
    size_t done = 0;
    while (done < n) {
        const ssize_t got = getrandom(out + done, n - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

// clear() alone would leave the old bytes in the buffer; OPENSSL_cleanse overwrites them in a way
// the compiler does not drop.
void Wipe(std::string& text) {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

// The per-user key; made (mode 0600, written beside and renamed into place)
// when `create` is set and the file is missing or damaged.
bool LoadKey(unsigned char key[kKeyBytes], bool create) {
    const std::string path = EmbyTokenKeyFilePath();
    if (path.empty()) return false;
    std::string bytes = ReadCapped(path, 64);
    // Exactly 32 bytes count as a key. A file of 33 bytes is read whole and rejected here, not cut
    // down to a key that looks valid.
    if (bytes.size() == kKeyBytes) {
        std::memcpy(key, bytes.data(), kKeyBytes);
        Wipe(bytes);
        if (create) chmod(path.c_str(), S_IRUSR | S_IWUSR);
        return true;
    }
    Wipe(bytes);
    // Loading passes create = false and stops here, so reading a sign-in never makes a key. A new
    // key makes any earlier token file unreadable, which is acceptable while saving because that
    // file is about to be replaced.
    if (!create || !RandomBytes(key, kKeyBytes)) return false;
    return platform::WriteFileAtomicPrivate(path, kFileLabel, false, platform::ByteView(key, kKeyBytes));
}

// nonce | ciphertext | tag, with the description as associated data.
bool Seal(const unsigned char key[kKeyBytes], const std::string& plain, std::string& blob) {
    unsigned char nonce[kNonceBytes];
    // The same key seals every save, and GCM loses its protection when a nonce repeats under one
    // key, so each call draws a new one.
    if (!RandomBytes(nonce, sizeof nonce)) return false;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return false;
    // GCM adds no padding, so the ciphertext is as long as the plain text: 100 bytes of text give
    // 12 + 100 + 16 = 128 bytes.
    std::string out(kNonceBytes + plain.size() + kTagBytes, '\0');
    std::memcpy(out.data(), nonce, kNonceBytes);
    auto* cipher = reinterpret_cast<unsigned char*>(out.data() + kNonceBytes);
    int len = 0, tail = 0;
    // The order matters: associated data goes in first (null output), then the text, and the tag
    // can be fetched only after the final call. The blob is handed over only when every step
    // succeeded.
    bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, nonce) == 1 &&
              EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(kAssociated),
                                static_cast<int>(sizeof kAssociated - 1)) == 1 &&
              EVP_EncryptUpdate(ctx, cipher, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                                static_cast<int>(plain.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx, cipher + len, &tail) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagBytes, cipher + plain.size()) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (ok) blob = std::move(out);
    return ok;
}

bool Open(const unsigned char key[kKeyBytes], const std::string& blob, std::string& plain) {
    // Also keeps the unsigned subtraction below from wrapping around. A blob of exactly 28 bytes
    // passes with an empty ciphertext.
    if (blob.size() < kNonceBytes + kTagBytes) return false;
    const size_t cipherBytes = blob.size() - kNonceBytes - kTagBytes;
    const auto* bytes = reinterpret_cast<const unsigned char*>(blob.data());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return false;
    std::string out(cipherBytes, '\0');
    int len = 0, tail = 0;
    unsigned char tag[kTagBytes];
    std::memcpy(tag, bytes + kNonceBytes + cipherBytes, kTagBytes);
    // The update call already writes decrypted bytes before anything is verified; the final call
    // compares the tag. A wrong key, a changed byte or other associated data fails there, so the
    // output is released only after it and wiped otherwise.
    bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, bytes) == 1 &&
              EVP_DecryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(kAssociated),
                                static_cast<int>(sizeof kAssociated - 1)) == 1 &&
              EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len, bytes + kNonceBytes,
                                static_cast<int>(cipherBytes)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagBytes, tag) == 1 &&
              EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (ok)
        plain = std::move(out);
    else
        Wipe(out);
    return ok;
}

} // namespace

std::string EmbyDataFolder() {
    return platform::KnownDataFolder();
}

std::string EmbyTokenFilePath() {
    const std::string folder = EmbyDataFolder();
    return folder.empty() ? std::string() : folder + "/emby-token.bin";
}

std::string EmbyTokenKeyFilePath() {
    const std::string folder = EmbyDataFolder();
    return folder.empty() ? std::string() : folder + "/emby-token.key";
}

std::string EmbyDeviceFilePath() {
    const std::string token = EmbyTokenFilePath();
    if (token.empty()) return {};
    // Takes the folder from the token path, so both files stay together: "/data/emby-token.bin"
    // gives "/data/emby-device.txt".
    const size_t slash = token.find_last_of("/\\");
    return (slash == std::string::npos ? std::string(".") : token.substr(0, slash)) + "/emby-device.txt";
}

std::string GenerateEmbyDeviceId() {
    std::string id;
    // One byte more than gethostname may fill, so the name stays zero-terminated even when it is
    // cut.
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0) {
        // Stopping at 15 characters keeps the id at 15 + 1 + 16 = 32 at most. A host "media.box"
        // becomes "media-box".
        for (size_t i = 0; host[i] && id.size() < 15; ++i) {
            const char c = host[i];
            const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
            id.push_back(alnum ? c : '-');
        }
    }
    if (id.empty()) id = "Ulvo";
    id.push_back('-');
    unsigned char bytes[8];
    if (!RandomBytes(bytes, sizeof bytes)) {
        // Fallback without system randomness: the process id goes into the upper 32 bits of the
        // clock value, and the result is split into eight bytes, lowest first.
        const uint64_t mix = static_cast<uint64_t>(platform::NowMicros()) ^ (static_cast<uint64_t>(getpid()) << 32);
        for (int i = 0; i < 8; ++i)
            bytes[i] = static_cast<unsigned char>(mix >> (8 * i));
    }
    static const char kHex[] = "0123456789abcdef";
    for (unsigned char b : bytes) {
        // High half first, so byte 0x3f becomes "3f".
        id.push_back(kHex[b >> 4]);
        id.push_back(kHex[b & 15]);
    }
    return id;
}

namespace {

// The stored id of a device file, or empty when it is missing or not a valid id.
std::string ReadStoredDeviceId(const std::string& path) {
    std::string stored = ReadCapped(path, 256);
    // Tolerates a line end or spaces after the id, for instance from a text editor. Anything else
    // outside the allowed characters rejects the whole file.
    while (!stored.empty() && (stored.back() == '\r' || stored.back() == '\n' || stored.back() == ' '))
        stored.pop_back();
    bool valid = !stored.empty() && stored.size() <= 64;
    for (char c : stored)
        valid = valid && IsDeviceIdChar(c);
    return valid ? stored : std::string();
}

} // namespace

std::string GetEmbyDeviceId() {
    std::lock_guard<std::mutex> lock(g_storageMutex);
    if (!g_cachedDeviceId.empty()) return g_cachedDeviceId;
    const std::string path = EmbyDeviceFilePath();
    if (!path.empty()) {
        g_cachedDeviceId = ReadStoredDeviceId(path);
        if (!g_cachedDeviceId.empty()) return g_cachedDeviceId;
        // Earlier versions kept the id in the settings folder: the server knows this device by it.
        struct stat info;
        // Only a file that is really absent leads to the settings folder; a damaged one falls
        // through to a new id. lstat does not follow links, so a dangling link counts as present.
        if (lstat(path.c_str(), &info) != 0 && errno == ENOENT) {
            const std::string settings = platform::AppDataFolder("ulvo", "Vyx Player");
            if (!settings.empty()) g_cachedDeviceId = ReadStoredDeviceId(settings + "/emby-device.txt");
            if (!g_cachedDeviceId.empty()) {
                // The result is not checked: the id is already cached for this run, and if the
                // file is still absent the next run can take it from the settings folder again.
                platform::WriteFileAtomicPrivate(path, kFileLabel, false, g_cachedDeviceId);
                return g_cachedDeviceId;
            }
        }
    }
    g_cachedDeviceId = GenerateEmbyDeviceId();
    if (!path.empty() && !platform::WriteFileAtomicPrivate(path, kFileLabel, false, g_cachedDeviceId))
        platform::Log("emby: id zarizeni se nepodarilo ulozit - priste vznikne nove");
    return g_cachedDeviceId;
}

void ResetEmbyDeviceIdCacheForTesting() {
    std::lock_guard<std::mutex> lock(g_storageMutex);
    g_cachedDeviceId.clear();
}

std::string FormatEmbyLoginText(const std::string& token, const std::string& userId, const std::string& server) {
    const std::string normalised = NormalizeEmbyServerUrl(server);
    // Refusing here, before any file is touched, leaves an earlier sign-in as it was.
    if (normalised.empty() || !IsCleanLine(token) || !IsCleanLine(userId)) return std::string();
    return std::string(kMarker) + "\n" + normalised + "\n" + token + "\n" + userId;
}

bool ParseEmbyLoginText(const std::string& text, const std::string& server, std::string& token, std::string& userId) {
    token.clear();
    userId.clear();
    const std::string normalised = NormalizeEmbyServerUrl(server);
    if (normalised.empty()) return false;
    const std::string head = std::string(kMarker) + "\n" + normalised + "\n";
    // Marker and server are compared as one prefix, line break included, so a longer address that
    // merely starts the same does not match.
    if (text.compare(0, head.size(), head) != 0) return false;
    const size_t lf = text.find('\n', head.size());
    if (lf == std::string::npos) return false;
    std::string t = text.substr(head.size(), lf - head.size());
    // Everything after the token's line is the user id. A further line break in it fails
    // IsCleanLine, so extra lines are refused.
    std::string u = text.substr(lf + 1);
    if (!IsCleanLine(t) || !IsCleanLine(u)) {
        Wipe(t);
        Wipe(u);
        return false;
    }
    token = std::move(t);
    userId = std::move(u);
    platform::RegisterSecret(token);
    return true;
}

bool SaveEmbyLogin(const std::string& token, const std::string& userId, const std::string& server) {
    std::string plain = FormatEmbyLoginText(token, userId, server);
    if (plain.empty()) return false;
    std::string path;
    {
        std::lock_guard<std::mutex> lock(g_storageMutex);
        path = EmbyTokenFilePath();
    }
    if (path.empty()) {
        Wipe(plain);
        return false;
    }
    unsigned char key[kKeyBytes];
    std::string blob;
    // The key and the plain text are wiped right after this, before the result is examined, so the
    // failure path leaves neither behind.
    const bool sealed = LoadKey(key, true) && Seal(key, plain, blob);
    OPENSSL_cleanse(key, sizeof key);
    Wipe(plain);
    if (!sealed) {
        platform::Log("emby: token se nepodarilo zasifrovat (klic %s)", EmbyTokenKeyFilePath().c_str());
        return false;
    }
    // Written in one step so that a failed save keeps the earlier sign-in.
    const bool ok = platform::WriteFileAtomicPrivate(path, kFileLabel, false, blob);
    platform::Log(ok ? "emby: prihlaseni ulozeno" : "emby: prihlaseni se nepodarilo ulozit (zapis souboru)");
    return ok;
}

bool LoadSavedEmbyLogin(std::string& token, std::string& userId, const std::string& server) {
    token.clear();
    userId.clear();
    std::string path;
    {
        std::lock_guard<std::mutex> lock(g_storageMutex);
        path = EmbyTokenFilePath();
    }
    if (path.empty()) return false;
    const std::string blob = ReadCapped(path, 65536);
    // Nothing saved is the normal signed-out state and returns without a log line; the message
    // below is for a file that exists but cannot be opened.
    if (blob.empty()) return false;
    unsigned char key[kKeyBytes];
    std::string plain;
    const bool opened = LoadKey(key, false) && Open(key, blob, plain);
    OPENSSL_cleanse(key, sizeof key);
    if (!opened) {
        platform::Log("emby: ulozene prihlaseni nelze precist (jiny uzivatel nebo poskozeny soubor) - bere se to "
                      "jako neprihlaseno");
        return false;
    }
    const bool ok = ParseEmbyLoginText(plain, server, token, userId);
    Wipe(plain);
    return ok;
}

// Removes the token file and leaves the key file for the next save. If unlink fails, the file is
// emptied instead, and LoadSavedEmbyLogin treats an empty file as no sign-in.
void DeleteSavedEmbyLogin() {
    std::string path;
    {
        std::lock_guard<std::mutex> lock(g_storageMutex);
        path = EmbyTokenFilePath();
    }
    if (path.empty()) return;
    if (unlink(path.c_str()) == 0) {
        platform::Log("emby: %s odstranen (odhlaseno)", "ulozene prihlaseni");
        return;
    }
    // Copied at once because the calls below may overwrite errno.
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return;
    // Opening for writing cuts the file to zero length. This can work where unlink cannot, since
    // unlink needs write access to the folder and truncation needs it to the file.
    FILE* f = platform::OpenLongPathFile(path, "wb");
    const bool emptied = f != nullptr;
    if (f) std::fclose(f);
    const bool removed = unlink(path.c_str()) == 0;
    platform::Log("emby: %s - smazani selhalo (chyba %d), soubor %s%s", "ulozene prihlaseni", error,
                  emptied ? "vynulovan" : "NEJDE ani vynulovat", removed ? " a nakonec smazan" : "");
}

} // namespace net
