/*
 * Keeps callbacks in one mutex-guarded list, which runExitHooks takes away whole, so a second call
 * does not repeat them.
 */
#include "base/shutdown_hooks.h"

#include <mutex>
#include <vector>

namespace brevant {

namespace {
std::mutex hooksMutex;
std::vector<std::function<void()>>& hooks() {
  static std::vector<std::function<void()>> list;
  return list;
}
}  // namespace

void addExitHook(std::function<void()> hook) {
  std::lock_guard lock(hooksMutex);
  hooks().push_back(std::move(hook));
}

void runExitHooks() {
  std::vector<std::function<void()>> toRun;
  {
    std::lock_guard lock(hooksMutex);
    toRun.swap(hooks());
  }
  // The mutex is free again here, so a hook may itself call addExitHook.
  for (auto& hook : toRun) hook();
}

}  // namespace brevant
