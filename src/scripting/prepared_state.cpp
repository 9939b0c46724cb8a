/*
 * Adds the optional functions to a script state: a state that failed at creation returns its error
 * text untouched, otherwise installFunctions runs through installProtected.
 */
#include "scripting/prepared_state.h"

#include "scripting/db/firebird_functions.h"
#include "scripting/web_functions.h"

namespace brevant::scripting {
namespace {

// Carries both settings through the single untyped pointer that the install function receives.
struct InstallData {
  const Config* config;
  bool pagePrint;
};

void installFunctions(lua_State* L, void* data) {
  auto* install = static_cast<InstallData*>(data);
  // The SQLite functions are part of every fresh state already (script_state.cpp).
  if (install->config->FbEnabled) registerFirebirdFunctions(L, *install->config);
  if (install->pagePrint) registerPagePrint(L);
}

}  // namespace

std::string PreparedState::prepare(bool pagePrint) {
  if (!state_.ready()) return state_.failure();
  InstallData data{&context_.config, pagePrint};
  return state_.installProtected(installFunctions, &data);
}

}  // namespace brevant::scripting
