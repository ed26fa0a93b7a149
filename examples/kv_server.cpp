// kv_server: a small key-value store over TCP, one thread per connection,
// the table shared by all of them behind a Mutex in an Arc. It listens on
// 127.0.0.1 (port 0: the system picks one), prints "listening on ADDR" and
// answers line commands until a client sends SHUTDOWN:
//
//   SET key value   -> OK
//   GET key         -> VALUE value | NONE
//   DEL key         -> OK | NONE
//   COUNT           -> COUNT n
//   QUIT            -> BYE, and the connection closes
//   SHUTDOWN        -> BYE, and the server stops once the others are done
//
// anything else answers "ERR unknown command".
//
//   kv_server [PORT]
#include <atomic>

#include "vesk/alloc/collections/btree/map.hpp"
#include "vesk/alloc/sync.hpp"
#include "vesk/std/env.hpp"
#include "vesk/std/io/buffered/bufreader.hpp"
#include "vesk/std/io/print.hpp"
#include "vesk/std/main.hpp"
#include "vesk/std/net/mod.hpp"
#include "vesk/std/sync/mutex.hpp"
#include "vesk/std/thread/mod.hpp"

namespace alloc = vesk::alloc;
namespace io = vesk::std::io;
namespace net = vesk::std::net;
namespace vstd = vesk::std;
using alloc::String;
using vesk::u16;
using vesk::core::str;

using Table = vstd::sync::Mutex<alloc::BTreeMap<String, String>>;

// The answer to one command line, and whether the connection (and, for
// SHUTDOWN, the server) ends after it.
enum class After { Continue, Close, Shutdown };
After answer(const Table& table, str line, String& reply) {
  auto words = line.split_ascii_whitespace();
  auto cmd = words.next();
  auto key = words.next();
  if (cmd.is_none()) cmd = vesk::core::Some(str());
  str c = cmd.unwrap();
  if (c == "SET" && key.is_some()) {
    // The value is the rest of the line after the key.
    str rest = line.trim_start().slice_from(3).trim_start().slice_from(key.unwrap().len()).trim();
    (void)table.lock().unwrap()->insert(String::from(key.unwrap()), String::from(rest));
    reply = String::from("OK");
  } else if (c == "GET" && key.is_some()) {
    auto guard = table.lock().unwrap();
    const String* v = guard->get(key.unwrap());
    reply = v ? VESK_FORMAT("VALUE {}", *v) : String::from("NONE");
  } else if (c == "DEL" && key.is_some()) {
    bool removed = table.lock().unwrap()->remove(key.unwrap()).is_some();
    reply = String::from(removed ? str("OK") : str("NONE"));
  } else if (c == "COUNT") {
    reply = VESK_FORMAT("COUNT {}", table.lock().unwrap()->len());
  } else if (c == "QUIT" || c == "SHUTDOWN") {
    reply = String::from("BYE");
    return c == "QUIT" ? After::Close : After::Shutdown;
  } else {
    reply = String::from("ERR unknown command");
  }
  return After::Continue;
}

// Serves one client; true when it asked the server to stop.
io::Result<bool> serve(const Table& table, net::TcpStream stream) {
  net::TcpStream writer = VESK_TRY(stream.try_clone());
  io::BufReader<net::TcpStream> reader(::std::move(stream));
  for (auto line : reader.lines()) {
    String text = VESK_TRY(::std::move(line));
    String reply;
    After after = answer(table, text.as_str(), reply);
    reply.push('\n');
    VESK_TRY(writer.write_all(reply.as_bytes()));
    if (after != After::Continue) return vesk::core::Ok(after == After::Shutdown);
  }
  return vesk::core::Ok(false);
}

// What every connection's thread shares.
struct Shared {
  explicit Shared(net::SocketAddr a) : addr(a) {}
  Table table;
  mutable ::std::atomic<bool> stopping{false};  // an Arc gives const access
  net::SocketAddr addr;  // the listener's, to wake its accept when stopping
};

int server_main() {
  auto args = vstd::env::args();
  (void)args.next();
  u16 port = args.next().map([](const String& p) { return p.as_str().parse<u16>().unwrap_or(0); }).unwrap_or(0);
  net::TcpListener listener = net::TcpListener::bind("127.0.0.1", port).expect("bind 127.0.0.1");
  auto shared = alloc::Arc<Shared>::make(listener.local_addr().unwrap());
  VESK_PRINTLN("listening on {}", shared->addr);
  (void)io::stdout().flush();

  alloc::Vec<vstd::thread::JoinHandle<vesk::Unit>> clients;
  for (auto conn : listener.incoming()) {
    if (shared->stopping.load()) break;  // the wake-up connection, or a late client
    if (conn.is_err()) {
      VESK_EPRINTLN("kv_server: accept: {}", conn.unwrap_err());
      continue;
    }
    clients.push(vstd::thread::spawn([shared = shared.clone(), stream = ::std::move(conn).unwrap()]() mutable {
      auto r = serve(shared->table, ::std::move(stream));
      if (r.is_err()) VESK_EPRINTLN("kv_server: client: {}", r.unwrap_err());
      if (r.is_ok() && r.unwrap()) {
        shared->stopping.store(true);
        (void)net::TcpStream::connect(shared->addr);  // wakes the accept loop
      }
    }));
  }
  // The clients still connected are served to their end.
  while (clients.len() > 0) clients.pop().unwrap().join().unwrap();
  VESK_PRINTLN("stopped, {} keys left", shared->table.lock().unwrap()->len());
  return 0;
}

VESK_MAIN(server_main)
