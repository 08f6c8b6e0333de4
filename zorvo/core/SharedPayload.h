#pragma once

#include <atomic>
#include <cstdint>
#include <new>
#include <utility>

namespace zorvo {

// What an original resource shares with its clones (GPU names, images, tables): one record with
// a holder count. Every holder keeps one SharedPayload; the last one to let go destroys the
// record, and with it `T`, whose destructor frees what it owns. Copies add a holder and moves
// hand one over, so a member of this type needs no hand-written copy or destructor.
// Allocation never throws: Create reports a failure.
template <class T>
class SharedPayload {
public:
    SharedPayload() noexcept = default;
    SharedPayload(const SharedPayload& other) noexcept : record(other.record) { Hold(); }
    SharedPayload(SharedPayload&& other) noexcept : record(other.record) { other.record = nullptr; }
    SharedPayload& operator=(const SharedPayload& other) noexcept {
        if (record != other.record) {
            other.Hold();
            Reset();
            record = other.record;
        }
        return *this;
    }
    SharedPayload& operator=(SharedPayload&& other) noexcept {
        if (this != &other) {
            Reset();
            record = other.record;
            other.record = nullptr;
        }
        return *this;
    }
    ~SharedPayload() { Reset(); }

    // Replaces what this holds by a new record made from `args`; false (holding nothing) when
    // memory ran out.
    template <class... Args>
    bool Create(Args&&... args) {
        Reset();
        record = new (std::nothrow) Record(std::forward<Args>(args)...);
        return record != nullptr;
    }
    // Holds what `other` holds (nothing when it holds nothing).
    void ShareFrom(const SharedPayload& other) noexcept { *this = other; }
    // Lets go; the last holder destroys the record.
    void Reset() noexcept {
        Record* old = record;
        record = nullptr;
        if (old && old->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete old;
    }

    T* Get() const noexcept { return record ? &record->value : nullptr; }
    T* operator->() const noexcept { return Get(); }
    T& operator*() const noexcept { return record->value; }
    explicit operator bool() const noexcept { return record != nullptr; }
    // Holders of the record (0 when this holds nothing).
    int32_t Holders() const noexcept {
        return record ? record->holders.load(std::memory_order_acquire) : 0;
    }
    bool SharesWith(const SharedPayload& other) const noexcept { return record == other.record; }

private:
    struct Record {
        template <class... Args>
        explicit Record(Args&&... args) : value(std::forward<Args>(args)...) {}
        std::atomic<int32_t> holders{1};
        T value;
    };

    void Hold() const noexcept {
        if (record) record->holders.fetch_add(1, std::memory_order_acq_rel);
    }

    Record* record = nullptr;
};

} // namespace zorvo
