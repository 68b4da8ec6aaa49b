#include "service/options.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <tuple>

#include <boost/asio/ip/address.hpp>

#include "base/command_line.h"
#include "base/host_port.h"
#include "base/version.h"
#include "service/store/torrent_meta.h"

namespace pellucor::service {
namespace {

// A refused value: the message says what is wanted.
struct BadValue {
  std::string why;
};

// A whole number from `min` to `max`, digits only.
int64_t WholeNumber(const std::string& text, int64_t min, int64_t max) {
  const BadValue bad{"must be a whole number from " + std::to_string(min) + " to " +
                     std::to_string(max)};
  if (text.empty() || text.size() > 18) throw bad;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') throw bad;
    value = value * 10 + (c - '0');
  }
  if (value < min || value > max) throw bad;
  return value;
}

int Port(const std::string& text, int min = 1) {
  try {
    return static_cast<int>(WholeNumber(text, min, 65535));
  } catch (const BadValue&) {
    throw BadValue{"port must be " + std::to_string(min) + " to 65535"};
  }
}

boost::asio::ip::address IpAddress(const std::string& text) {
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(text, ec);
  if (ec) throw BadValue{"not an IP address: " + text};
  return address;
}

// "HOST:PORT" or "[V6]:PORT" → host (brackets removed) and port. `ipOnly`: HOST must be an IP
// address; else a name will do.
std::pair<std::string, int> HostPortValue(const std::string& text, bool ipOnly, int minPort = 1) {
  const std::optional<HostPort> parsed =
      ParseHostPort(text, minPort == 0 ? PortRule::kAnyPort : PortRule::kRequired);
  if (!parsed) {
    // Say what is wrong: the shape, the host or the port.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) throw BadValue{"must be ADDR:PORT"};
    const std::string host = text.substr(0, colon);
    if (host.find(':') != std::string::npos && host.front() != '[')
      throw BadValue{"must be ADDR:PORT (an IPv6 address in brackets)"};
    Port(text.substr(colon + 1), minPort);
    throw BadValue{"must be ADDR:PORT"};
  }
  if (ipOnly || parsed->bracketed) IpAddress(parsed->host);
  return {parsed->host, parsed->port};
}

std::vector<std::string> List(const std::string& s) {
  std::vector<std::string> items;
  std::stringstream in(s);
  for (std::string item; std::getline(in, item, ',');) {
    if (item.empty()) throw BadValue{"has an empty item"};
    items.push_back(item);
  }
  if (items.empty()) throw BadValue{"is empty"};
  return items;
}

std::vector<std::string> HostPortList(const std::string& s) {
  std::vector<std::string> items = List(s);
  for (const std::string& item : items) HostPortValue(item, false);
  return items;
}

// A store location: "sqlite:PATH", a plain path, or a PostgreSQL URI.
std::string StoreLocation(const std::string& v) {
  if (v.empty() || v == "sqlite:") throw BadValue{"must be sqlite:PATH or postgresql://..."};
  if (v.find_first_of("\r\n") != std::string::npos) throw BadValue{"must be one line"};
  return v;
}

// The commands an option belongs to.
enum Commands : unsigned {
  kServe = 1,
  kImport = 2,
  kMigrate = 4,
  kCheck = 8,
  kAll = kServe | kImport | kMigrate | kCheck,
};

unsigned CommandBit(const std::string& command) {
  if (command == "import") return kImport;
  if (command == "migrate") return kMigrate;
  if (command == "check") return kCheck;
  return kServe;
}

using Option = CommandOption<Settings>;

// An option whose value is checked by `apply`, which throws BadValue to refuse it.
Option Strict(const char* name, const char* value, const char* help, unsigned commands,
              std::function<void(Settings&, const std::string&)> apply) {
  return {
      name,
      nullptr,
      value,
      help,
      commands,
      [apply = std::move(apply)](Settings& s, const OptionValue& v) -> std::optional<std::string> {
        try {
          apply(s, v.text);
          return std::nullopt;
        } catch (const BadValue& bad) {
          return bad.why;
        }
      }};
}

const std::vector<Option>& Options() {
  static const std::vector<Option> kOptions = {
      Strict("--listen", "ADDR:PORT",
             "address to serve on (127.0.0.1:8600; port 0: the system picks)", kServe,
             [](Settings& s, const std::string& v) {
               std::tie(s.listenHost, s.listenPort) = HostPortValue(v, true, 0);
             }),
      Strict("--data", "DIR",
             "the service's directory: the SQLite store, the DHT state and the "
             "demo\n(./pellucor-data)",
             kServe | kImport | kCheck, [](Settings& s, const std::string& v) { s.dataDir = v; }),
      Strict("--store", "STORE",
             "sqlite:PATH (DATA/torrents.sqlite) or\n"
             "postgresql://USER[:PASSWORD]@HOST[:PORT]/DATABASE, a store several instances share",
             kServe | kImport | kCheck,
             [](Settings& s, const std::string& v) { s.storeLocation = StoreLocation(v); }),
      Strict("--db-connections", "N", "PostgreSQL connections of this instance at most (4)", kServe,
             [](Settings& s, const std::string& v) {
               s.store.connections = static_cast<int>(WholeNumber(v, 1, 1000));
             }),
      Strict("--lookup-lease", "SECONDS",
             "PostgreSQL: how long a lookup's lease lasts unless its instance renews it: how\n"
             "long the others wait for one that died (10)",
             kServe,
             [](Settings& s, const std::string& v) {
               s.lease.leaseMilliseconds = static_cast<int>(WholeNumber(v, 1, 3600)) * 1000;
             }),
      Strict("--from", "STORE", "migrate: the store to copy from", kMigrate,
             [](Settings& s, const std::string& v) { s.migrateFrom = StoreLocation(v); }),
      Strict("--to", "STORE", "migrate: the store to copy into", kMigrate,
             [](Settings& s, const std::string& v) { s.migrateTo = StoreLocation(v); }),
      Strict("--site-tag", "TAG", "the tag in download names, 1 to 64 bytes (pellucor.local)",
             kServe,
             [](Settings& s, const std::string& v) {
               if (v.empty() || v.size() > 64) throw BadValue{"must be 1 to 64 bytes"};
               for (char c : v)
                 if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '[' || c == ']' ||
                     c == '/' || c == '\\')
                   throw BadValue{"may not hold control bytes, brackets or slashes"};
               s.site.siteTag = v;
             }),
      Strict("--resolve-timeout", "SECONDS", "how long to look for metadata in the swarm (20)",
             kServe,
             [](Settings& s, const std::string& v) {
               s.resolver.timeoutSeconds = static_cast<int>(WholeNumber(v, 1, 3600));
             }),
      Strict("--max-fetches", "N", "swarm lookups at once (16)", kServe,
             [](Settings& s, const std::string& v) {
               s.resolver.maxParallel = static_cast<int>(WholeNumber(v, 1, 1000));
             }),
      Strict("--max-metadata", "BYTES", "largest info dictionary accepted (31457280, 30 MiB)",
             kServe,
             [](Settings& s, const std::string& v) {
               s.resolver.maxMetadataBytes =
                   static_cast<int>(WholeNumber(v, 1, static_cast<int64_t>(kMaxTorrentBytes)));
             }),
      Strict("--piece-layers-grace", "MS",
             "how long a v2 torrent's lookup waits for its piece layers once the metadata is\n"
             "in, in milliseconds (2000; 0: never waits, stored without them)",
             kServe,
             [](Settings& s, const std::string& v) {
               s.resolver.layersGraceMilliseconds = static_cast<int>(WholeNumber(v, 0, 60000));
             }),
      Strict("--public-dht", nullptr,
             "join the public BitTorrent swarm: the DHT starts from the well-known routers, peers\n"
             "are accepted on all interfaces",
             kServe, [](Settings& s, const std::string&) { s.publicDht = true; }),
      Strict("--peer-port", "PORT", "port for peers (6881 with --public-dht; else any, loopback)",
             kServe, [](Settings& s, const std::string& v) { s.peerPort = Port(v); }),
      Strict(
          "--dht-bootstrap", "H:P,...",
          "DHT nodes to start from, names allowed (replaces the routers of --public-dht; default\n"
          "without it: none, so the DHT starts empty)",
          kServe,
          [](Settings& s, const std::string& v) {
            s.resolver.dhtBootstrap = HostPortList(v);
            s.bootstrapGiven = true;
          }),
      Strict("--no-dht", nullptr, "no DHT; only --peer, --trackers and the demo seed are asked",
             kServe, [](Settings& s, const std::string&) { s.resolver.dht = false; }),
      Strict("--peer", "H:P,...", "peers to ask for metadata directly", kServe,
             [](Settings& s, const std::string& v) { s.resolver.peers = HostPortList(v); }),
      Strict("--trackers", "FILE",
             "announce URLs every lookup asks, one a line, a blank line between tiers; fetched\n"
             "torrents carry them",
             kServe, [](Settings& s, const std::string& v) { s.trackersFile = v; }),
      Strict("--cache-mb", "N", "memory for stored torrents kept at hand, in MiB (256)", kServe,
             [](Settings& s, const std::string& v) {
               s.cacheMb = static_cast<int>(WholeNumber(v, 0, 1 << 20));
             }),
      Strict("--max-connections", "N", "client connections at once (4096)", kServe,
             [](Settings& s, const std::string& v) {
               s.http.maxConnections = static_cast<size_t>(WholeNumber(v, 1, 1000000));
             }),
      Strict("--max-client-connections", "N",
             "connections from one client address (32; 0: no limit)", kServe,
             [](Settings& s, const std::string& v) {
               s.http.maxConnectionsPerClient = static_cast<size_t>(WholeNumber(v, 0, 1000000));
             }),
      Strict(
          "--max-client-lookups", "N",
          "swarm lookups waiting for one client address (4; 0: no limit); more get the miss page\n"
          "(429)",
          kServe,
          [](Settings& s, const std::string& v) {
            s.lookup.maxLookupsPerClient = static_cast<int>(WholeNumber(v, 0, 1000000));
          }),
      Strict("--trusted-proxy", "ADDR,...",
             "reverse proxies in front: their requests count for the client their X-Forwarded-For\n"
             "names last, and their connections are not limited",
             kServe,
             [](Settings& s, const std::string& v) {
               s.http.trustedProxies.clear();
               for (const std::string& item : List(v))
                 s.http.trustedProxies.push_back(IpAddress(item));
             }),
      Strict("--log-level", "LEVEL", "error, warn, info (one line a request; the default) or debug",
             kAll,
             [](Settings& s, const std::string& v) {
               const std::optional<LogLevel> level = ParseLogLevel(v);
               if (!level) throw BadValue{"must be error, warn, info or debug"};
               s.logLevel = *level;
             }),
      Strict("--advert-picture", "FILE", "the advert picture (with --advert-link: advert on)",
             kServe, [](Settings& s, const std::string& v) { s.advertPicture = v; }),
      Strict("--advert-link", "URL", "where a click on the advert leads", kServe,
             [](Settings& s, const std::string& v) {
               if (v.find_first_of("\r\n") != std::string::npos) throw BadValue{"must be one line"};
               s.site.advertLink = v;
             }),
      Strict("--no-advert", nullptr, "no advert, whatever else is given", kServe,
             [](Settings& s, const std::string&) { s.noAdvert = true; }),
      Strict("--demo", nullptr,
             "make a demo torrent under DATA/demo, seed it on loopback and print its magnet link",
             kServe, [](Settings& s, const std::string&) { s.demo = true; }),
  };
  return kOptions;
}

std::string Usage() {
  return "usage: pellucor-service [serve] [options]\n"
         "       pellucor-service import [--data DIR] [--store STORE] [--log-level LEVEL] FILE...\n"
         "       pellucor-service migrate --from STORE --to STORE [--log-level LEVEL]\n"
         "       pellucor-service check [--data DIR] [--store STORE] [--log-level LEVEL]\n"
         "       pellucor-service --version\n"
         "options:\n" +
         OptionRows(Options(), 28);
}

[[noreturn]] void UsageError(const std::string& message) {
  std::cerr << "pellucor-service: " << message << "\n(pellucor-service --help lists the options)\n";
  std::exit(2);
}

}  // namespace

Settings ParseCommandLine(std::vector<std::string> args) {
  Settings s;
  if (!args.empty() &&
      (args[0] == "serve" || args[0] == "import" || args[0] == "migrate" || args[0] == "check")) {
    s.command = args[0];
    args.erase(args.begin());
  }
  CommandLineRules rules;
  rules.command = CommandBit(s.command);
  rules.commandName = s.command;
  rules.operand = [&s](const OptionValue& word, size_t) -> std::optional<std::string> {
    if (s.command != "import") return "unknown option " + word.text;
    s.files.push_back(word.text);
    return std::nullopt;
  };
  rules.refusal = [](std::string_view name, std::string_view value, std::string_view why) {
    return std::string(name) + " " + std::string(value) + ": " + std::string(why);
  };
  std::vector<OptionValue> words;
  for (std::string& arg : args) words.push_back({std::move(arg), true});
  const CommandLineResult read = ReadCommandLine(words, Options(), rules, s);
  if (read.help) {
    std::cout << Usage();
    std::exit(0);
  }
  if (read.version) {
    std::cout << "pellucor-service " << VersionText() << "\n";
    std::exit(0);
  }
  if (read.error) UsageError(*read.error);
  if (s.command == "import" && s.files.empty()) UsageError("import needs one or more FILEs");
  if (s.command == "migrate" && (s.migrateFrom.empty() || s.migrateTo.empty()))
    UsageError("migrate needs --from and --to");
  if (s.publicDht && !s.resolver.dht) UsageError("--public-dht and --no-dht exclude each other");
  return s;
}

}  // namespace pellucor::service
