#pragma once
// Memory for the records of one contact list load.
//
// A list of 100k contacts is two records a contact (the contact and its
// number), each a heap object of its own with its counts: 200k allocations,
// and as many frees when the list is replaced. The arena places the records,
// counts included, in blocks of about twenty contacts instead. Each record is
// still owned on its own (a host may keep one contact, or one number, after
// the list is gone): a block counts the records that live in it and goes with
// the last of them, on whatever thread that is. A record kept alone keeps its
// block's 16 KiB, not its neighbours' texts: blocks are kept small for that.
//
// The arena hands memory out on one thread, the loading one; records and
// blocks may go on any thread.

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace yx::contacts {

class ListArena {
  public:
    ListArena() = default;
    ~ListArena() { release(block_); }
    ListArena(const ListArena&) = delete;
    ListArena& operator=(const ListArena&) = delete;

    // A new T in the arena, owned as any shared object is.
    template <typename T, typename... Args>
    std::shared_ptr<T> make(Args&&... args) {
        return std::allocate_shared<T>(Allocator<T>(*this), std::forward<Args>(args)...);
    }

  private:
    // The allocator behind make(). A shared object keeps a copy of it to free
    // its memory with, long after the arena is gone: freeing never uses the
    // arena, only the block found in front of the memory.
    template <typename T>
    class Allocator {
      public:
        using value_type = T;
        explicit Allocator(ListArena& arena) noexcept : arena_(&arena) {}
        template <typename U>
        Allocator(const Allocator<U>& other) noexcept : arena_(other.arena_) {}
        T* allocate(std::size_t n) {
            static_assert(alignof(T) <= kAlign);
            return static_cast<T*>(arena_->allocate(n * sizeof(T)));
        }
        void deallocate(T* p, std::size_t) noexcept { ListArena::free(p); }
        template <typename U>
        bool operator==(const Allocator<U>&) const noexcept {
            return true;  // any copy frees what any other handed out
        }

      private:
        template <typename U>
        friend class Allocator;
        ListArena* arena_;
    };

    struct Block {
        std::atomic<std::size_t> users{1};  // the arena, while it fills it, and each record
        std::size_t size = 0;               // bytes after the header
        std::size_t used = 0;
    };
    // Each piece starts with the block it came from, so that it can be freed
    // without the arena.
    static constexpr std::size_t kAlign = alignof(std::max_align_t);
    static constexpr std::size_t kHeader = kAlign;
    static constexpr std::size_t kBlockHeader = (sizeof(Block) + kAlign - 1) / kAlign * kAlign;
    static constexpr std::size_t kBlockBytes = 16 * 1024;
    static_assert(sizeof(Block*) <= kHeader);

    void* allocate(std::size_t bytes) {
        const std::size_t need = kHeader + (bytes + kAlign - 1) / kAlign * kAlign;
        if (!block_ || block_->size - block_->used < need) {
            const std::size_t size =
                need > kBlockBytes - kBlockHeader ? need : kBlockBytes - kBlockHeader;
            Block* fresh = new (::operator new(kBlockHeader + size)) Block;
            fresh->size = size;
            release(block_);
            block_ = fresh;
        }
        char* piece = reinterpret_cast<char*>(block_) + kBlockHeader + block_->used;
        block_->used += need;
        block_->users.fetch_add(1, std::memory_order_relaxed);
        *reinterpret_cast<Block**>(piece) = block_;
        return piece + kHeader;
    }

    static void free(void* p) noexcept {
        char* piece = static_cast<char*>(p) - kHeader;
        release(*reinterpret_cast<Block**>(piece));
    }

    static void release(Block* block) noexcept {
        if (block && block->users.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            block->~Block();
            ::operator delete(block);
        }
    }

    Block* block_ = nullptr;
};

}  // namespace yx::contacts
