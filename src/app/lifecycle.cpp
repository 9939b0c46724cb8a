#include "app/lifecycle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "app/access_log.h"
#include "app/certificates.h"
#include "app/command_line.h"
#include "app/request_entry.h"
#include "app/signal_watcher.h"
#include "app/version.h"
#include "base/fd_write.h"
#include "base/log.h"
#include "base/shutdown_hooks.h"
#include "db/database_startup.h"
#include "http/listener.h"
#include "platform/file_name.h"
#include "platform/process.h"
#include "platform/process_settings.h"

namespace brevant {

namespace {

constexpr std::chrono::seconds kShutdownDeadline{10};

void announce(const Config& config) {
  logf("** Brevant Web Server by Tavrin v#{}", kServerVersion);
  logf("* Directory: {}", config.BaseDir);
  logLine(config.UseHTTPS ? "* Modalità HTTPS" : "* Modalità HTTP");
  logLine(portLine(config.Port));
}

// The settings for running as a service, checked and taken up before anything else starts: the bind
// address must be one, and the access log file must open. Ends the process when either fails.
AccessLog* prepareService(const ServiceSettings& service) {
  if (!service.bindAddress.empty() && !http::parseListenAddress(service.bindAddress))
    fatal("* Indirizzo di ascolto non valido: " + service.bindAddress);
  if (service.accessLogFile.empty()) return nullptr;
  std::string error;
  AccessLog* accessLog = AccessLog::open(service.accessLogFile, error);
  if (accessLog == nullptr) fatal("* Impossibile aprire il log degli accessi: " + error);
  logf("* Log degli accessi: {}", service.accessLogFile);
  return accessLog;
}

// Makes sure both PEM files are there before the TLS listener reads them; ends the process if not.
void prepareTls(const Config& config) {
  if (config.AutoCert) ensureCertificates(config.CertFile, config.KeyFile);
  using platform::FileName;
  if (!platform::fileExists(FileName::of(config.CertFile))) fatal("* Certificato non trovato: " + config.CertFile);
  if (!platform::fileExists(FileName::of(config.KeyFile))) fatal("* Chiave non trovata: " + config.KeyFile);
  logf("* Certificato: {}", config.CertFile);
  logf("* Chiave: {}", config.KeyFile);
}

// The process ends with _Exit, which skips the leak check a sanitizer build runs at exit: run it here,
// on the one orderly way out, so that the sanitizer pass of the tests reports leaks.
void checkLeaksBeforeExit() {
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();
#endif
}

// Runs on the signal watcher's thread and ends the process with status 0. Requests may still be
// running meanwhile; those that outlive the deadline are cut off by the server.
[[noreturn]] void shutdownSequence(http::Server& server, AccessLog* accessLog) {
  logLine("* Ricevuto segnale di spegnimento...");
  closeDatabases();
  if (auto error = server.shutdown(std::chrono::steady_clock::now() + kShutdownDeadline)) {
    logf("! Errore shutdown: {}", *error);
  }
  runExitHooks();
  if (accessLog) accessLog->flush();
  logLine("* Server spento. Arrivederci!");
  checkLeaksBeforeExit();
  // Request threads may still be inside handlers: end without running static destructors under them.
  std::_Exit(0);
}

}  // namespace

http::ServerOptions serverOptions(const Config& config) {
  http::ServerOptions options;
  options.port = config.Port;
  options.readTimeout = std::chrono::nanoseconds(config.ReadTimeout);
  options.writeTimeout = std::chrono::nanoseconds(config.WriteTimeout);
  options.idleTimeout = std::chrono::seconds(120);
  options.maxHeaderBytes = 1 << 20;
  options.useTls = config.UseHTTPS;
  if (config.UseHTTPS) {
    options.certFile = config.CertFile;
    options.keyFile = config.KeyFile;
  }
  return options;
}

std::string portLine(const std::string& port) {
  bool standard = port == "80" || port == "443";
  return "* Porta: " + port + (standard ? " (default)" : " (personalizzata)");
}

int runServer(int argc, char** argv) {
  // Before any other thread exists, so that no thread but the watcher can take these signals.
  blockWatchedSignals();
  // A client that goes away in the middle of a response must not end the server.
  platform::surviveBrokenPipes();

  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  CommandLineResult commandLine = parseCommandLine(argc > 0 ? argv[0] : "", args);
  if (!commandLine.ok) {
    writeStderr(commandLine.output);
    writeAll(STDOUT_FILENO, commandLine.standardOutput);
    return commandLine.exitStatus;
  }
  platform::raiseOpenFileLimit();
  platform::prepareProcessStarts();

  // The record and the server live until the process ends and are deliberately never destroyed:
  // an exit() from elsewhere (a script ending the process) must not tear them down under running
  // request threads.
  const Config& config = *new Config(std::move(commandLine.config));
  announce(config);
  AccessLog* accessLog = prepareService(commandLine.service);
  initDatabases(config);

  http::ServerOptions options = serverOptions(config);
  options.address = commandLine.service.bindAddress;
  if (accessLog) options.requestLog = [accessLog](const http::AnsweredRequest& a) { accessLog->record(a); };
  http::Server& server = *new http::Server(std::move(options), makeRequestEntry(config));
  startSignalWatcher([&server, accessLog] { shutdownSequence(server, accessLog); },
                     [accessLog] {
                       if (accessLog) accessLog->reopen();
                     });

  if (config.UseHTTPS) prepareTls(config);
  logf("* Server avviato: {}://localhost:{}", config.UseHTTPS ? "https" : "http", config.Port);

  http::ServeResult result = server.listenAndServe();
  if (!result.closed) fatal("! Errore server: " + result.error);
  // A graceful shutdown has begun on the watcher's thread; it ends the process when done.
  while (true) ::pause();
}

}  // namespace brevant
