// Incremental SHA-256 and SHA-1 over OpenSSL's EVP interface, which uses the CPU's SHA instructions.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <memory>

// Feed bytes with add(), then take the raw digest once with finish(). One instance per thread;
// any number may run at once. Throws FileSystemError(ENOMEM) when OpenSSL cannot make a context.
class Digest {
public:
    enum class Algorithm { sha256, sha1 };

    explicit Digest(Algorithm algorithm);
    ~Digest();
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    void add(QByteArrayView bytes);
    // The raw digest; the instance may not be fed afterwards.
    QByteArray finish();
    // The raw digest of what was fed so far; feeding may go on. Empty if OpenSSL cannot copy the
    // running state.
    QByteArray current() const;

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// The program's content identity: 32 bytes.
class Sha256 : public Digest {
public:
    Sha256() : Digest(Algorithm::sha256) {}
};

// Only for receipts whose format asks for it: 20 bytes.
class Sha1 : public Digest {
public:
    Sha1() : Digest(Algorithm::sha1) {}
};
