// pellucor-service: the web services of the Pellucor desktop tool, on one address.
//
//   pellucor-service [serve] [options]     serve the three sites (Ctrl-C stops)
//   pellucor-service import [--data DIR] [--store STORE] FILE...
//                                          check .torrent files and add them to the store
//   pellucor-service migrate --from STORE --to STORE
//                                          copy every torrent of one store into another
//   pellucor-service check [--data DIR] [--store STORE]
//                                          the store's consistency check
//
// Options are read by one table (Options below): each takes its value strictly (whole numbers
// in range, ADDR:PORT with a port of 1 to 65535, known words), belongs to the commands it names,
// and anything else ends the program with a message naming the option and exit status 2.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include "service/demo_seed.h"
#include "service/http_server.h"
#include "service/log.h"
#include "service/metrics.h"
#include "service/resolver.h"
#include "service/sites.h"
#include "service/store.h"

namespace {

using namespace pellucor::service;

// Everything the command line sets.
struct Settings {
  std::string command = "serve";
  std::string listenHost = "127.0.0.1";
  int listenPort = 8600;
  std::string dataDir = "pellucor-data";
  std::string storeLocation;  // empty: the SQLite file in dataDir
  std::string migrateFrom, migrateTo;
  StoreOptions store;
  LeaseSettings lease;
  std::string advertPicture;
  std::string trackersFile;
  SiteSettings site;
  ResolverSettings resolver;
  HttpServerSettings http;
  bool noAdvert = false, demo = false, publicDht = false, bootstrapGiven = false;
  int peerPort = 0;  // 0: not given
  LogLevel logLevel = LogLevel::kInfo;
  int cacheMb = 256;
  std::vector<std::string> files;  // import
};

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
std::pair<std::string, int> HostPort(const std::string& text, bool ipOnly, int minPort = 1) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) throw BadValue{"must be ADDR:PORT"};
  std::string host = text.substr(0, colon);
  const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);
  if (host.empty() || (!bracketed && host.find(':') != std::string::npos))
    throw BadValue{"must be ADDR:PORT (an IPv6 address in brackets)"};
  if (ipOnly || bracketed) IpAddress(host);
  return {host, Port(text.substr(colon + 1), minPort)};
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
  for (const std::string& item : items) HostPort(item, false);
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

// One option: its name, the placeholder of its value (null for a flag), its help line(s), the
// commands that take it, and what it does with the value.
struct Option {
  const char* name;
  const char* value;
  const char* help;
  unsigned commands;
  std::function<void(Settings&, const std::string&)> apply;
};

const std::vector<Option>& Options() {
  static const std::vector<Option> kOptions = {
      {"--listen", "ADDR:PORT", "address to serve on (127.0.0.1:8600; port 0: the system picks)",
       kServe,
       [](Settings& s, const std::string& v) {
         std::tie(s.listenHost, s.listenPort) = HostPort(v, true, 0);
       }},
      {"--data", "DIR",
       "the service's directory: the SQLite store, the DHT state and the demo\n(./pellucor-data)",
       kServe | kImport | kCheck, [](Settings& s, const std::string& v) { s.dataDir = v; }},
      {"--store", "STORE",
       "sqlite:PATH (DATA/torrents.sqlite) or\n"
       "postgresql://USER[:PASSWORD]@HOST[:PORT]/DATABASE, a store several instances share",
       kServe | kImport | kCheck,
       [](Settings& s, const std::string& v) { s.storeLocation = StoreLocation(v); }},
      {"--db-connections", "N", "PostgreSQL connections of this instance at most (4)", kServe,
       [](Settings& s, const std::string& v) {
         s.store.connections = static_cast<int>(WholeNumber(v, 1, 1000));
       }},
      {"--lookup-lease", "SECONDS",
       "PostgreSQL: how long a lookup's lease lasts unless its instance renews it: how\n"
       "long the others wait for one that died (10)",
       kServe,
       [](Settings& s, const std::string& v) {
         s.lease.leaseMilliseconds = static_cast<int>(WholeNumber(v, 1, 3600)) * 1000;
       }},
      {"--from", "STORE", "migrate: the store to copy from", kMigrate,
       [](Settings& s, const std::string& v) { s.migrateFrom = StoreLocation(v); }},
      {"--to", "STORE", "migrate: the store to copy into", kMigrate,
       [](Settings& s, const std::string& v) { s.migrateTo = StoreLocation(v); }},
      {"--site-tag", "TAG", "the tag in download names, 1 to 64 bytes (pellucor.local)", kServe,
       [](Settings& s, const std::string& v) {
         if (v.empty() || v.size() > 64) throw BadValue{"must be 1 to 64 bytes"};
         for (char c : v)
           if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '[' || c == ']' ||
               c == '/' || c == '\\')
             throw BadValue{"may not hold control bytes, brackets or slashes"};
         s.site.siteTag = v;
       }},
      {"--resolve-timeout", "SECONDS", "how long to look for metadata in the swarm (20)", kServe,
       [](Settings& s, const std::string& v) {
         s.resolver.timeoutSeconds = static_cast<int>(WholeNumber(v, 1, 3600));
       }},
      {"--max-fetches", "N", "swarm lookups at once (16)", kServe,
       [](Settings& s, const std::string& v) {
         s.resolver.maxParallel = static_cast<int>(WholeNumber(v, 1, 1000));
       }},
      {"--max-metadata", "BYTES", "largest info dictionary accepted (31457280, 30 MiB)", kServe,
       [](Settings& s, const std::string& v) {
         s.resolver.maxMetadataBytes =
             static_cast<int>(WholeNumber(v, 1, static_cast<int64_t>(kMaxTorrentBytes)));
       }},
      {"--public-dht", nullptr,
       "join the public BitTorrent swarm: the DHT starts from the well-known routers, peers\n"
       "are accepted on all interfaces",
       kServe, [](Settings& s, const std::string&) { s.publicDht = true; }},
      {"--peer-port", "PORT", "port for peers (6881 with --public-dht; else any, loopback)", kServe,
       [](Settings& s, const std::string& v) { s.peerPort = Port(v); }},
      {"--dht-bootstrap", "H:P,...",
       "DHT nodes to start from, names allowed (replaces the routers of --public-dht; default\n"
       "without it: none, so the DHT starts empty)",
       kServe,
       [](Settings& s, const std::string& v) {
         s.resolver.dhtBootstrap = HostPortList(v);
         s.bootstrapGiven = true;
       }},
      {"--no-dht", nullptr, "no DHT; only --peer, --trackers and the demo seed are asked", kServe,
       [](Settings& s, const std::string&) { s.resolver.dht = false; }},
      {"--peer", "H:P,...", "peers to ask for metadata directly", kServe,
       [](Settings& s, const std::string& v) { s.resolver.peers = HostPortList(v); }},
      {"--trackers", "FILE",
       "announce URLs every lookup asks, one a line, a blank line between tiers; fetched\n"
       "torrents carry them",
       kServe, [](Settings& s, const std::string& v) { s.trackersFile = v; }},
      {"--cache-mb", "N", "memory for stored torrents kept at hand, in MiB (256)", kServe,
       [](Settings& s, const std::string& v) {
         s.cacheMb = static_cast<int>(WholeNumber(v, 0, 1 << 20));
       }},
      {"--max-connections", "N", "client connections at once (4096)", kServe,
       [](Settings& s, const std::string& v) {
         s.http.maxConnections = static_cast<size_t>(WholeNumber(v, 1, 1000000));
       }},
      {"--max-client-connections", "N", "connections from one client address (32; 0: no limit)",
       kServe,
       [](Settings& s, const std::string& v) {
         s.http.maxConnectionsPerClient = static_cast<size_t>(WholeNumber(v, 0, 1000000));
       }},
      {"--max-client-lookups", "N",
       "swarm lookups waiting for one client address (4; 0: no limit); more get the miss page\n"
       "(429)",
       kServe,
       [](Settings& s, const std::string& v) {
         s.site.maxLookupsPerClient = static_cast<int>(WholeNumber(v, 0, 1000000));
       }},
      {"--trusted-proxy", "ADDR,...",
       "reverse proxies in front: their requests count for the client their X-Forwarded-For\n"
       "names last, and their connections are not limited",
       kServe,
       [](Settings& s, const std::string& v) {
         s.http.trustedProxies.clear();
         for (const std::string& item : List(v)) s.http.trustedProxies.push_back(IpAddress(item));
       }},
      {"--log-level", "LEVEL", "error, warn, info (one line a request; the default) or debug", kAll,
       [](Settings& s, const std::string& v) {
         const std::optional<LogLevel> level = ParseLogLevel(v);
         if (!level) throw BadValue{"must be error, warn, info or debug"};
         s.logLevel = *level;
       }},
      {"--advert-picture", "FILE", "the advert picture (with --advert-link: advert on)", kServe,
       [](Settings& s, const std::string& v) { s.advertPicture = v; }},
      {"--advert-link", "URL", "where a click on the advert leads", kServe,
       [](Settings& s, const std::string& v) {
         if (v.find_first_of("\r\n") != std::string::npos) throw BadValue{"must be one line"};
         s.site.advertLink = v;
       }},
      {"--no-advert", nullptr, "no advert, whatever else is given", kServe,
       [](Settings& s, const std::string&) { s.noAdvert = true; }},
      {"--demo", nullptr,
       "make a demo torrent under DATA/demo, seed it on loopback and print its magnet link", kServe,
       [](Settings& s, const std::string&) { s.demo = true; }},
  };
  return kOptions;
}

std::string Usage() {
  std::string out =
      "usage: pellucor-service [serve] [options]\n"
      "       pellucor-service import [--data DIR] [--store STORE] [--log-level LEVEL] FILE...\n"
      "       pellucor-service migrate --from STORE --to STORE [--log-level LEVEL]\n"
      "       pellucor-service check [--data DIR] [--store STORE] [--log-level LEVEL]\n"
      "options:\n";
  for (const Option& o : Options()) {
    std::string head = std::string("  ") + o.name + (o.value ? std::string(" ") + o.value : "");
    head.resize(std::max<size_t>(head.size() + 1, 28), ' ');
    std::string help = o.help;
    for (size_t at = 0; (at = help.find('\n', at)) != std::string::npos; at += 29)
      help.replace(at, 1, "\n" + std::string(28, ' '));
    out += head + help + "\n";
  }
  return out;
}

[[noreturn]] void UsageError(const std::string& message) {
  std::cerr << "pellucor-service: " << message << "\n(pellucor-service --help lists the options)\n";
  std::exit(2);
}

Settings ParseCommandLine(std::vector<std::string> args) {
  Settings s;
  if (!args.empty() &&
      (args[0] == "serve" || args[0] == "import" || args[0] == "migrate" || args[0] == "check")) {
    s.command = args[0];
    args.erase(args.begin());
  }
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    if (name == "--help" || name == "-h") {
      std::cout << Usage();
      std::exit(0);
    }
    if (s.command == "import" && name.rfind("-", 0) != 0) {
      s.files.push_back(name);
      continue;
    }
    std::optional<std::string> value;
    if (const size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    const auto option = std::find_if(Options().begin(), Options().end(),
                                     [&](const Option& o) { return name == o.name; });
    if (option == Options().end()) UsageError("unknown option " + args[i]);
    if (!(option->commands & CommandBit(s.command)))
      UsageError(name + " is not an option of " + s.command);
    if (!option->value && value) UsageError(name + " takes no value");
    if (option->value && !value) {
      if (i + 1 >= args.size() || args[i + 1].rfind("--", 0) == 0)
        UsageError(name + " needs a value (" + option->value + ")");
      value = args[++i];
    }
    try {
      option->apply(s, value.value_or(""));
    } catch (const BadValue& bad) {
      UsageError(name + " " + *value + ": " + bad.why);
    }
  }
  if (s.command == "import" && s.files.empty()) UsageError("import needs one or more FILEs");
  if (s.command == "migrate" && (s.migrateFrom.empty() || s.migrateTo.empty()))
    UsageError("migrate needs --from and --to");
  if (s.publicDht && !s.resolver.dht) UsageError("--public-dht and --no-dht exclude each other");
  return s;
}

bool ReadFile(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream out;
  out << in.rdbuf();
  *bytes = out.str();
  return static_cast<bool>(in) || in.eof();
}

// The store at `location`; empty: the SQLite file in `dataDir`.
std::unique_ptr<Store> OpenStore(const std::string& location, const std::string& dataDir,
                                 const StoreOptions& options = {}) {
  std::error_code ec;
  if (location.empty()) std::filesystem::create_directories(dataDir, ec);
  std::string error;
  auto store = Store::Open(location.empty() ? "sqlite:" + dataDir + "/torrents.sqlite" : location,
                           &error, options);
  if (!store) {
    std::cerr << "pellucor-service: " << error << "\n";
    Log(LogLevel::kError, "store_error", {{"error", error}});
  }
  return store;
}

// One announce URL a line; a blank line ends a tier; "#" starts a comment line.
bool ReadTrackers(const std::string& path, std::vector<std::vector<std::string>>* tiers) {
  std::string text;
  if (!ReadFile(path, &text)) return false;
  std::stringstream in(text);
  tiers->assign(1, {});
  for (std::string line; std::getline(in, line);) {
    const size_t start = line.find_first_not_of(" \t\r");
    const size_t end = line.find_last_not_of(" \t\r");
    line = start == std::string::npos ? "" : line.substr(start, end - start + 1);
    if (line.empty()) {
      if (!tiers->back().empty()) tiers->emplace_back();
    } else if (line[0] != '#') {
      tiers->back().push_back(line);
    }
  }
  if (tiers->back().empty()) tiers->pop_back();
  return true;
}

// Writes through a temporary file and a rename, so a crash leaves the old file or the new one.
bool WriteFileAtomically(const std::string& path, const std::string& bytes) {
  const std::string temporary = path + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) return false;
  }
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  return !ec;
}

std::string JoinList(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ",") + item;
  return out.empty() ? "(none)" : out;
}

int Import(Store& store, const std::vector<std::string>& files) {
  int failed = 0;
  for (const std::string& file : files) {
    std::string bytes, error;
    TorrentMeta meta;
    if (!ReadFile(file, &bytes)) {
      std::cerr << file << ": cannot be read\n";
      ++failed;
    } else if (!store.Add(bytes, "import", &error, &meta)) {
      std::cerr << file << ": " << error << "\n";
      ++failed;
    } else {
      std::cout << meta.infoHash << "  " << meta.name << "\n";
    }
  }
  return failed ? 1 : 0;
}

// Copies every torrent of `from` into `to` with its source and date; one already in `to` is kept
// when its bytes are the same, and reported when they differ. Running it again after an
// interruption goes on where it stopped.
int Migrate(Store& from, Store& to) {
  int64_t copied = 0, present = 0, failed = 0;
  std::string error;
  const bool read = from.ForEach(
      [&](const StoredTorrent& t) {
        std::string message;
        if (const std::optional<StoredTorrent> there = to.Find(t.meta.infoHash)) {
          if (there->bytes == t.bytes) {
            ++present;
          } else {
            std::cerr << t.meta.infoHash << ": stored with other bytes in the target; kept\n";
            ++failed;
          }
        } else if (!to.Add(t.bytes, t.source, &message, nullptr, t.addedAt)) {
          std::cerr << t.meta.infoHash << ": " << message << "\n";
          ++failed;
        } else {
          ++copied;
        }
        return true;
      },
      &error);
  if (!read) {
    std::cerr << "pellucor-service: reading the source failed: " << error << "\n";
    ++failed;
  }
  std::cout << copied << " copied, " << present << " already there, " << failed << " failed; "
            << to.Count() << " torrents in the target" << std::endl;
  return failed ? 1 : 0;
}

int Check(Store& store) {
  std::vector<std::string> problems;
  const bool ok = store.Check(&problems);
  for (const std::string& problem : problems) std::cout << problem << "\n";
  std::cout << (ok ? "ok" : "problems found") << ": " << store.Count() << " torrents" << std::endl;
  return ok ? 0 : 1;
}

// Each connection slot is a file descriptor, beside the swarm's connections and the store's
// files: the soft limit is raised as far as the hard limit allows. The limit in force.
rlim_t RaiseFileLimit(size_t connections, int fetches) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  const rlim_t wanted = static_cast<rlim_t>(connections) + 40 * static_cast<rlim_t>(fetches) + 256;
  if (limit.rlim_cur < wanted) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur < wanted)
    Log(LogLevel::kWarn, "file_limit",
        {{"limit", static_cast<unsigned long long>(limit.rlim_cur)},
         {"wanted", static_cast<unsigned long long>(wanted)},
         {"note", "fewer descriptors than connection slots; raise the hard limit (ulimit -Hn)"}});
  return limit.rlim_cur;
}

}  // namespace

int main(int argc, char** argv) {
  Settings s = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  SetLogLevel(s.logLevel);
  if (s.command == "import") {
    auto store = OpenStore(s.storeLocation, s.dataDir);
    return store ? Import(*store, s.files) : 1;
  }
  if (s.command == "migrate") {
    auto from = OpenStore(s.migrateFrom, s.dataDir);
    auto to = from ? OpenStore(s.migrateTo, s.dataDir) : nullptr;
    return to ? Migrate(*from, *to) : 1;
  }
  if (s.command == "check") {
    auto store = OpenStore(s.storeLocation, s.dataDir);
    return store ? Check(*store) : 1;
  }

  ResolverSettings& resolverSettings = s.resolver;
  if (!s.trackersFile.empty() && !ReadTrackers(s.trackersFile, &resolverSettings.trackers)) {
    std::cerr << "pellucor-service: cannot read " << s.trackersFile << "\n";
    return 1;
  }
  if (s.publicDht) {
    if (!s.bootstrapGiven) resolverSettings.dhtBootstrap = kPublicDhtRouters;
    const std::string port = std::to_string(s.peerPort > 0 ? s.peerPort : 6881);
    resolverSettings.listenInterfaces = "0.0.0.0:" + port + ",[::]:" + port;
  } else if (s.peerPort > 0) {
    resolverSettings.listenInterfaces = "127.0.0.1:" + std::to_string(s.peerPort);
  }
  if (!s.noAdvert && !s.advertPicture.empty()) {
    if (!ReadFile(s.advertPicture, &s.site.advertPicture)) {
      std::cerr << "pellucor-service: cannot read " << s.advertPicture << "\n";
      return 1;
    }
    s.site.advert = true;
  }

  auto store = OpenStore(s.storeLocation, s.dataDir, s.store);
  if (!store) return 1;
  Metrics metrics;
  store->SetErrorCounter([&metrics] { metrics.CountStoreError(); });
  std::unique_ptr<DemoSeed> seed;
  if (s.demo) {
    std::string error;
    seed = DemoSeed::Start(s.dataDir + "/demo", &error);
    if (!seed) {
      std::cerr << "pellucor-service: " << error << "\n";
      return 1;
    }
    resolverSettings.peers.push_back(seed->Peer());
  }
  const rlim_t fileLimit = RaiseFileLimit(s.http.maxConnections, resolverSettings.maxParallel);

  // The DHT's routing table of the last run, so that a restart finds nodes at once.
  const std::string dhtStatePath = s.dataDir + "/dht-state.dat";
  if (resolverSettings.dht) ReadFile(dhtStatePath, &resolverSettings.dhtState);
  const bool warm = !resolverSettings.dhtState.empty();

  boost::asio::io_context io(1);
  Resolver resolver(io, resolverSettings);
  auto saveDhtState = [&] {
    const std::string state = resolver.DhtState();
    if (!state.empty() && !WriteFileAtomically(dhtStatePath, state))
      Log(LogLevel::kError, "dht_state_not_saved", {{"path", dhtStatePath}});
  };
  boost::asio::steady_timer saveTimer(io);
  std::function<void()> scheduleSave = [&] {
    saveTimer.expires_after(std::chrono::minutes(5));
    saveTimer.async_wait([&](const boost::system::error_code& error) {
      if (error) return;
      saveDhtState();
      scheduleSave();
    });
  };
  if (resolverSettings.dht) scheduleSave();

  std::string leaseError;
  std::unique_ptr<LookupLeases> leases = store->OpenLeases(
      s.lease, [&io](std::function<void()> task) { boost::asio::post(io, std::move(task)); },
      &leaseError);
  if (!leases && !leaseError.empty()) {
    std::cerr << "pellucor-service: " << leaseError << "\n";
    Log(LogLevel::kError, "store_error", {{"during", "leases"}, {"error", leaseError}});
    return 1;
  }
  s.site.metrics = &metrics;
  s.site.cacheBytes = static_cast<size_t>(s.cacheMb) * 1024 * 1024;
  Sites sites(*store, &resolver, s.site, leases.get());
  s.http.onExchange = [&metrics](const ExchangeRecord& r) {
    const std::string_view target = r.target;
    metrics.CountRequest(SiteOfPath(target.substr(0, target.find('?'))), r.status);
    Log(LogLevel::kInfo, "access",
        {{"client", r.client},
         {"method", r.method},
         {"path", LogTarget(r.target)},
         {"status", r.status},
         {"bytes", static_cast<unsigned long long>(r.bytes)},
         {"ms", r.milliseconds}});
  };
  s.http.onRefused = [&metrics](const char* reason) {
    metrics.CountRefusedConnection(reason);
    Log(LogLevel::kDebug, "connection_refused", {{"reason", reason}});
  };
  HttpServer server(io, s.http, [&sites](const Request& r, Responder respond) {
    sites.Handle(r, std::move(respond));
  });
  metrics.AddGauge("pellucor_torrents_stored", "Torrents in the store.",
                   [&store] { return static_cast<double>(store->Count()); });
  metrics.AddGauge("pellucor_cache_bytes", "Memory held by stored torrents kept at hand.",
                   [&sites] { return static_cast<double>(sites.CacheBytes()); });
  metrics.AddGauge("pellucor_dht_nodes", "Nodes in the DHT routing table.",
                   [&resolver] { return static_cast<double>(resolver.DhtNodes()); });
  metrics.AddGauge("pellucor_open_connections", "Client connections open now.",
                   [&server] { return static_cast<double>(server.Connections()); });
  std::string error;
  if (!server.Listen(s.listenHost, static_cast<uint16_t>(s.listenPort), &error)) {
    std::cerr << "pellucor-service: " << error << "\n";
    Log(LogLevel::kError, "listen_failed", {{"error", error}});
    return 1;
  }
  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code&, int) {
    Log(LogLevel::kInfo, "stop");
    server.Stop();
    saveTimer.cancel();
    if (resolverSettings.dht) saveDhtState();
    io.stop();
  });

  std::string proxies;
  for (const auto& address : s.http.trustedProxies)
    proxies += (proxies.empty() ? "" : ",") + address.to_string();
  const std::string dht = resolverSettings.dht ? "from " + JoinList(resolverSettings.dhtBootstrap) +
                                                     (warm ? " and the saved routing table" : "")
                                               : std::string("off");
  const int64_t count = store->Count();
  const bool postgresql = s.storeLocation.rfind("postgres", 0) == 0;
  const char* storeKind = postgresql ? "postgresql" : "sqlite";
  // Never the password of a PostgreSQL URI.
  const std::string storeShown =
      s.storeLocation.empty() ? s.dataDir + "/torrents.sqlite" : Store::Shown(s.storeLocation);
  Log(LogLevel::kInfo, "start",
      {{"listen", s.listenHost + ":" + std::to_string(server.Port())},
       {"data", s.dataDir},
       {"store", storeKind},
       {"store_at", storeShown},
       {"torrents", static_cast<long long>(count)},
       {"lookup_leases", leases != nullptr},
       {"db_connections", postgresql ? s.store.connections : 1},
       {"site_tag", s.site.siteTag},
       {"swarm", s.publicDht ? "public" : "loopback/private"},
       {"peers_on", resolverSettings.listenInterfaces},
       {"dht", dht},
       {"peers", JoinList(resolverSettings.peers)},
       {"tracker_tiers", static_cast<unsigned long>(resolverSettings.trackers.size())},
       {"resolve_timeout", resolverSettings.timeoutSeconds},
       {"max_fetches", resolverSettings.maxParallel},
       {"max_metadata", resolverSettings.maxMetadataBytes},
       {"cache_mb", s.cacheMb},
       {"max_connections", static_cast<unsigned long>(s.http.maxConnections)},
       {"max_client_connections", static_cast<unsigned long>(s.http.maxConnectionsPerClient)},
       {"max_client_lookups", s.site.maxLookupsPerClient},
       {"trusted_proxies", proxies.empty() ? "(none)" : proxies},
       {"advert", s.site.advert},
       {"log_level", LogLevelName(s.logLevel)},
       {"file_limit", static_cast<unsigned long long>(fileLimit)}});
  const std::string shownHost =
      s.listenHost.find(':') != std::string::npos ? "[" + s.listenHost + "]" : s.listenHost;
  std::cout << "pellucor-service: serving http://" << shownHost << ":" << server.Port()
            << "  (store: " << (s.storeLocation.empty() ? s.dataDir : storeShown) << ", " << count
            << " torrents" << (leases ? ", lookups leased" : "") << ")" << std::endl;
  std::cout << "swarm: " << (s.publicDht ? "public" : "loopback/private") << ", peers on "
            << resolverSettings.listenInterfaces << ", DHT " << dht << ", "
            << resolverSettings.trackers.size() << " tracker tiers" << std::endl;
  if (seed)
    std::cout << "demo seed on " << seed->Peer()
              << "\ndemo magnet link (paste it into Pellucor):\n  " << seed->MagnetLink()
              << std::endl;
  io.run();
  return 0;
}
