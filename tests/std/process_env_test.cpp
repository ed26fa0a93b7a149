// Child processes, run for real (see process_support.hpp for the routes):
// The environment, arguments, working directory and groups a child starts with.
#include "std/process_support.hpp"

// ---- environment, arguments, directory, group --------------------------------------

VESK_TEST(cleared_environment_is_exactly_the_given_one) {
  for (Route r : ROUTES) {
    Command c("/bin/cat");
    c.arg("/proc/self/environ").env_clear().env("B", "2").env("A", "1").env("C", "x=y");
    process::Output o = run(on(c, r));
    CHECK_EQ(o.stdout_.len(), usize(14));
    CHECK(o.stdout_.len() == 14 && memcmp(o.stdout_.as_ptr(), "A=1\0B=2\0C=x=y\0", 14) == 0);
  }
  Command c("/bin/cat");
  c.arg("/proc/self/environ").env_clear();
  CHECK(run(c).stdout_.is_empty());
}

VESK_TEST(environment_changes_reach_the_child) {
  env::set_var("VESK_PROC_KEEP", "kept");
  env::set_var("VESK_PROC_DROP", "dropped");
  for (Route r : ROUTES) {
    Command c = sh("echo \"${VESK_PROC_KEEP-unset} ${VESK_PROC_DROP-unset} ${VESK_PROC_NEW-unset}\"");
    c.env_remove("VESK_PROC_DROP").env("VESK_PROC_NEW", "new");
    CHECK_EQ(text(run(on(c, r)).stdout_), str("kept unset new\n"));
    // Unchanged: inherited as it is.
    Command u = sh("echo \"${VESK_PROC_KEEP-unset} ${VESK_PROC_DROP-unset}\"");
    CHECK_EQ(text(run(on(u, r)).stdout_), str("kept dropped\n"));
  }
  // The parent's environment is untouched by a command's changes.
  CHECK(env::var_os("VESK_PROC_DROP").is_some());
  env::remove_var("VESK_PROC_KEEP");
  env::remove_var("VESK_PROC_DROP");
}

// Random sequences of set, remove and clear against a model: a plain list
// of pairs started from this process's environ, edited in order, sorted by
// key bytes at the end. The child's /proc/self/environ must equal it byte
// for byte.
VESK_TEST(environment_edits_match_a_model) {
  struct Pair {
    alloc::String k, v;
  };
  const char* keys[] = {"VESK_P0", "VESK_P1", "VESK_P2", "VESK_P10", "VESK_P", "HOME", "a", "_"};
  const char* values[] = {"", "x", "=", "x=y", "long value with spaces", "\xc3\xa9"};
  u64 seed = 0x9E3779B97F4A7C15ull;
  auto rnd = [&](u64 n) {
    seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
    return usize(seed % n);
  };
  for (int round = 0; round < 60; ++round) {
    alloc::Vec<Pair> model;
    for (char** e = environ; *e != nullptr; ++e) {
      const char* eq = *e[0] ? strchr(*e + 1, '=') : nullptr;
      if (eq == nullptr) continue;
      model.push(
          Pair{alloc::String::from(str::from_utf8_unchecked(*e, usize(eq - *e))), alloc::String::from(cs(eq + 1))});
    }
    auto find = [&](str k) -> usize {
      for (usize i = 0; i < model.len(); ++i)
        if (model[i].k.as_str() == k) return i;
      return model.len();
    };
    Command c("/bin/cat");
    c.arg("/proc/self/environ");
    // Valgrind edits the environment of the programs its client executes
    // (its own preload entries): start from nothing there.
    const char* pre = getenv("LD_PRELOAD");
    if (pre != nullptr && strstr(pre, "vgpreload") != nullptr) {
      c.env_clear();
      model.clear();
    }
    usize ops = 1 + rnd(8);
    for (usize i = 0; i < ops; ++i) {
      usize what = rnd(10);
      str k = cs(keys[rnd(8)]);
      if (what < 5) {
        str v = cs(values[rnd(6)]);
        c.env(k, v);
        usize at = find(k);
        if (at == model.len())
          model.push(Pair{alloc::String::from(k), alloc::String::from(v)});
        else
          model[at].v = alloc::String::from(v);
      } else if (what < 9) {
        c.env_remove(k);
        usize at = find(k);
        if (at != model.len()) (void)model.remove(at);
      } else {
        c.env_clear();
        model.clear();
      }
    }
    // Sorted by key bytes, as the child gets a changed environment.
    auto less = [](str a, str b) {
      int c = memcmp(a.data(), b.data(), a.len() < b.len() ? a.len() : b.len());
      return c < 0 || (c == 0 && a.len() < b.len());
    };
    for (usize i = 1; i < model.len(); ++i)
      for (usize j = i; j > 0 && less(model[j].k.as_str(), model[j - 1].k.as_str()); --j)
        ::std::swap(model[j - 1], model[j]);
    alloc::Vec<u8> want;
    for (const Pair& p : model) {
      want.extend_from_slice(::std::span<const u8>(p.k.as_ptr(), p.k.len()));
      want.push('=');
      want.extend_from_slice(::std::span<const u8>(p.v.as_ptr(), p.v.len()));
      want.push(0);
    }
    process::Output o = run(on(c, ROUTES[round % 3]));
    if (!(o.stdout_ == want)) {
      vesk_test::fail(__FILE__, __LINE__, "child environment differs from the model",
                      Z(debug(c.get_envs()).as_str()).c());
      return;
    }
  }
}

// PATH set in the command is the one searched for a program without '/'.
VESK_TEST(command_path_is_searched) {
  char dir[] = "/tmp/vesk-path-XXXXXX";
  CHECK(mkdtemp(dir) != nullptr);
  Z prog(VESK_FORMAT("{}/vesk-only-here", cs(dir)).as_str());
  int fd = open(prog.c(), O_CREAT | O_WRONLY | O_CLOEXEC, 0755);
  CHECK(fd >= 0);
  const char script[] = "#!/bin/sh\necho found-it\n";
  CHECK(write(fd, script, sizeof script - 1) == ssize_t(sizeof script - 1));
  close(fd);
  Command c("vesk-only-here");
  c.env("PATH", cs(dir));
  CHECK(!c.as_inner().uses_posix_spawn());
  CHECK_EQ(text(run(c).stdout_), str("found-it\n"));
  // Without it the parent's PATH is searched, and the program is not there.
  CHECK(err(Command("vesk-only-here").spawn()).kind() == io::ErrorKind::NotFound);
  unlink(prog.c());
  rmdir(dir);
}

// Arguments that are not UTF-8 reach the child byte for byte (read back
// there through env::args_os), and arg0 is what it sees as its name.
VESK_TEST(arguments_round_trip) {
  const u8 odd[] = {0xFF, 0xFE, 'a', 0x80};
  const u8 empty[] = {0};
  for (Route r : ROUTES) {
    Command c(HELPER);
    c.arg("args")
        .arg(env::OsStr::from_bytes(odd))
        .arg(env::OsStr::from_bytes(::std::span<const u8>(empty, 0)))
        .arg("é ");
    c.arg0("name0");
    process::Output o = run(on(c, r));
    CHECK_EQ(text(o.stdout_), str("6e616d6530\n61726773\nfffe6180\n\nc3a920\n"));
  }
}

VESK_TEST(working_directory_and_group) {
  for (Route r : ROUTES) {
    Command c("/bin/pwd");
    c.current_dir("/usr");
    CHECK_EQ(text(run(on(c, r)).stdout_), str("/usr\n"));
    // A relative program is found from the new directory.
    Command rel("./bin/true");
    rel.current_dir("/usr");
    CHECK(on(rel, r).status().unwrap().success());
    Command g(HELPER);
    g.arg("pgrp").process_group(0);
    CHECK_EQ(text(run(on(g, r)).stdout_), str("leader\n"));
    Command m(HELPER);
    m.arg("pgrp");
    CHECK_EQ(text(run(on(m, r)).stdout_), str("member\n"));
  }
}

// Ids set to the current ones succeed; when root, dropping to another user
// also drops the supplementary groups.
VESK_TEST(credentials) {
  for (Route r : {Route::Fork, Route::Clone}) {
    Command c("/bin/true");
    c.uid(getuid()).gid(getgid());
    CHECK(on(c, r).status().unwrap().success());
    if (getuid() == 0) {
      // The shell and /proc are reachable for any user, wherever the build
      // directory is: the ids and groups as the kernel holds them.
      const char* show = "sed -n 's/^\\(Uid\\|Gid\\|Groups\\):[[:space:]]*//p' /proc/self/status | tr -s '\\t ' '  '";
      Command d = sh(show);
      d.uid(65534).gid(65534);
      CHECK_EQ(text(run(on(d, r)).stdout_), str("65534 65534 65534 65534\n65534 65534 65534 65534\n\n"));
      u32 gs[] = {65534, 4};
      Command e = sh(show);
      e.groups(gs).gid(65534).uid(65534);
      CHECK_EQ(text(run(on(e, r)).stdout_), str("65534 65534 65534 65534\n65534 65534 65534 65534\n4 65534 \n"));
    } else {
      Command d("/bin/true");
      d.uid(0);
      CHECK(err(on(d, r).spawn()).kind() == io::ErrorKind::PermissionDenied);
    }
  }
  CHECK(no_children());
}
