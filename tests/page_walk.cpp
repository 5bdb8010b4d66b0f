#include "page_walk.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace {

// What the fault handler works on while one record() runs; the handler touches nothing else.
struct recording {
    std::uintptr_t base;
    std::size_t page;
    std::size_t pages;
    int64_t* out;
    std::size_t capacity;
    std::size_t count;
    int64_t readable; // the one readable page, or -1
    bool overflow;
    bool stray;       // a fault outside the matrix
    bool on_readable; // a fault on the readable page: a write to the matrix
    struct sigaction previous;
};

recording* active = nullptr;

void on_fault(int, siginfo_t* info, void*)
{
    recording& r = *active;
    const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    if (at < r.base || at >= r.base + r.pages * r.page) {
        // Not a read of the matrix: give the fault back to the handler that was there before,
        // which sees it again when the instruction is retried.
        r.stray = true;
        sigaction(SIGSEGV, &r.previous, nullptr);
        return;
    }
    const auto page = static_cast<int64_t>((at - r.base) / r.page);
    if (page == r.readable) {
        // Only a store faults on the readable page; open the whole block so that it completes.
        r.on_readable = true;
        mprotect(reinterpret_cast<void*>(r.base), r.pages * r.page, PROT_READ | PROT_WRITE);
        return;
    }
    if (r.readable >= 0)
        mprotect(reinterpret_cast<void*>(r.base + static_cast<std::size_t>(r.readable) * r.page),
                 r.page, PROT_NONE);
    mprotect(reinterpret_cast<void*>(r.base + static_cast<std::size_t>(page) * r.page), r.page,
             PROT_READ);
    r.readable = page;
    if (r.count < r.capacity)
        r.out[r.count++] = page;
    else
        r.overflow = true;
}

std::size_t page_bytes()
{
    return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

} // namespace

int64_t page_walk::page_elements()
{
    return static_cast<int64_t>(page_bytes() / sizeof(int32_t));
}

page_walk::page_walk(int64_t rows, int64_t cols) : rows_(rows), cols_(cols)
{
    const std::size_t page = page_bytes();
    const std::size_t bytes = static_cast<std::size_t>(rows * cols) * sizeof(int32_t);
    bytes_ = (bytes + page - 1) / page * page;
    void* block = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        throw std::runtime_error("mmap failed");
    data_ = static_cast<int32_t*>(block);
    matrix_fill_sequential(matrix());
}

page_walk::~page_walk()
{
    munmap(data_, bytes_);
}

std::vector<int64_t> page_walk::record(int (*kernel)(matrix_t, vector_t), vector_t vec,
                                       int& status, std::string& error)
{
    // A kernel that reads each element once makes at most one page change per element.
    std::vector<int64_t> pages(static_cast<std::size_t>(rows_ * cols_) + 1);
    recording r{};
    r.base = reinterpret_cast<std::uintptr_t>(data_);
    r.page = page_bytes();
    r.pages = bytes_ / r.page;
    r.out = pages.data();
    r.capacity = pages.size();
    r.readable = -1;

    struct sigaction handler{};
    handler.sa_sigaction = on_fault;
    handler.sa_flags = SA_SIGINFO;
    sigemptyset(&handler.sa_mask);
    active = &r;
    if (sigaction(SIGSEGV, &handler, &r.previous) != 0)
        throw std::runtime_error("sigaction failed");
    mprotect(data_, bytes_, PROT_NONE);
    status = kernel(matrix(), vec);
    mprotect(data_, bytes_, PROT_READ | PROT_WRITE);
    if (!r.stray)
        sigaction(SIGSEGV, &r.previous, nullptr);
    active = nullptr;

    error.clear();
    if (r.overflow)
        error = "more page changes than elements: some element was read more than once";
    if (r.on_readable)
        error = "the kernel wrote to the matrix";
    if (r.stray)
        error = "a fault outside the matrix";
    pages.resize(r.count);
    return pages;
}

std::vector<int64_t> pages_of(const std::vector<int64_t>& order)
{
    const auto per_page = static_cast<int64_t>(page_bytes() / sizeof(int32_t));
    std::vector<int64_t> pages;
    for (const int64_t p : order)
        if (pages.empty() || pages.back() != p / per_page)
            pages.push_back(p / per_page);
    return pages;
}

std::vector<int64_t> storage_order(int64_t rows, int64_t cols)
{
    std::vector<int64_t> order;
    for (int64_t p = 0; p < rows * cols; ++p)
        order.push_back(p);
    return order;
}

std::vector<int64_t> column_order(int64_t rows, int64_t cols)
{
    std::vector<int64_t> order;
    for (int64_t j = 0; j < cols; ++j)
        for (int64_t i = 0; i < rows; ++i)
            order.push_back(i * cols + j);
    return order;
}
