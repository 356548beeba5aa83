#include "support/Fifos.h"

#include <QFile>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

QString makeFifo(const QString& path) {
    if (::mkfifo(QFile::encodeName(path).constData(), 0644) != 0)
        throw std::runtime_error("cannot make a named pipe at " + path.toStdString());
    return path;
}

bool finishesWithoutBlocking(const QStringList& fifos, const std::function<void()>& work) {
    using namespace std::chrono_literals;
    std::packaged_task<void()> task(work);
    std::future<void> finished = task.get_future();
    std::thread thread(std::move(task));
    const bool prompt = finished.wait_for(30s) == std::future_status::ready;
    // A writer that comes and goes lets a blocked reader's open return; it then reads an empty
    // file. Keep releasing, as the work may open a pipe more than once.
    for (int round = 0; finished.wait_for(100ms) != std::future_status::ready; ++round) {
        if (round == 600) {
            std::fputs("finishesWithoutBlocking: still blocked after releasing every pipe\n", stderr);
            std::abort();
        }
        for (const QString& fifo : fifos) {
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        }
    }
    thread.join();
    finished.get();
    return prompt;
}
