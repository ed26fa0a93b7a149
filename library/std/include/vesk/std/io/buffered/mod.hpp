// Buffered streams: BufReader, BufWriter and the line-buffered LineWriter.
#pragma once

#include "vesk/std/io/buffered/bufreader.hpp"
#include "vesk/std/io/buffered/bufwriter.hpp"
#include "vesk/std/io/buffered/linewriter.hpp"
