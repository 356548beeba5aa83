// An incremental SHA-256 over OpenSSL's EVP interface, which uses the CPU's SHA instructions.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <memory>

// Feed bytes with add(), then take the 32-byte digest once with finish(). One instance per thread;
// any number may run at once. Throws FileSystemError(ENOMEM) when OpenSSL cannot make a context.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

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
