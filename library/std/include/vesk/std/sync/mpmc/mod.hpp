// The machinery under the channels: waiting contexts, selection states,
// the flavours' operation tokens and the back-off counter.
#pragma once

#include "vesk/std/sync/mpmc/array.hpp"
#include "vesk/std/sync/mpmc/context.hpp"
#include "vesk/std/sync/mpmc/list.hpp"
#include "vesk/std/sync/mpmc/select.hpp"
#include "vesk/std/sync/mpmc/utils.hpp"
#include "vesk/std/sync/mpmc/waker.hpp"
#include "vesk/std/sync/mpmc/zero.hpp"
