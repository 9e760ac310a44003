/*
 * Keeps one process-wide snapshot of the last text screen, written by publishing and clearing and
 * copied out to readers. The mutex guards the whole board, so a reader gets codes and sizes that
 * belong to the same screen. The atomic flag repeats board.valid, so clearing an already cleared
 * board takes no lock and leaves the serial alone.
 */
#include "TextCells.h"

#include <atomic>
#include <mutex>

namespace corvane {
namespace {

std::mutex mu;
TextCells board;
std::atomic<bool> boardValid{false};

}  // namespace

void PublishTextCells(const unsigned char* cellPairs, uint32_t cells, int width, int height) {
    // The cells the decoder draws: 80 to a row, as far as the screen reaches.
    const int columns = width > 0 && width < 640 ? (width + 7) / 8 : 80;
    // A height of 400 gives 25 rows; with no height, 81 cells round up to 2.
    const int rows = height > 0 ? height / 16 : int((cells + 79) / 80);
    std::lock_guard<std::mutex> g(mu);
    board.serial++;
    board.valid = true;
    board.columns = columns;
    board.rows = rows;
    board.width = width;
    board.height = height;
    board.codes.assign(size_t(rows) * columns, ' ');
    for (uint32_t k = 0; k < cells; k++) {
        const size_t row = k / 80, column = k % 80;
        if (row >= size_t(rows)) break;
        if (column < size_t(columns)) board.codes[row * columns + column] = cellPairs[2 * size_t(k)];
    }
    boardValid.store(true, std::memory_order_release);
}

void ClearTextCells() {
    if (!boardValid.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> g(mu);
    board.serial++;
    board.valid = false;
    board.codes.clear();
    boardValid.store(false, std::memory_order_release);
}

TextCells CurrentTextCells() {
    std::lock_guard<std::mutex> g(mu);
    return board;
}

}  // namespace corvane
