// Thread pools that live until the process ends, and a way to let their work finish first.
#pragma once

#include <QThreadPool>

#include <chrono>

// A pool made once and never deleted may still run a task while static objects are torn down at
// exit, and that task then reads objects already gone. Such pools are kept here so a program can
// wait for their work before it returns from main.
namespace LastingPools {

// Takes `pool`, which lives until the process ends, into the set waitForAll() waits for; returns it.
QThreadPool* keep(QThreadPool* pool);

// Waits until no kept pool runs or holds a task, or `timeout` has passed; true when all are idle.
// A task may queue work into another pool, so all are asked again until one pass finds them idle.
bool waitForAll(std::chrono::milliseconds timeout);

} // namespace LastingPools
