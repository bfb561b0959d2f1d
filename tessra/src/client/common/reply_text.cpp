// The text of a reply as it is held: pages that grow in place, and the reply's share of the
// process's budget.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "tessra/client/common/http_client.hpp"

namespace tessra {

namespace detail {

namespace {

std::size_t PageBytes() noexcept {
  static const std::size_t bytes = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return bytes;
}

// The first mapping: small replies (a health check, a job status) fit in it.
constexpr std::size_t kFirstMapping = std::size_t{16} << 10;

}  // namespace

ReplyText& ReplyText::operator=(ReplyText&& o) noexcept {
  if (this != &o) {
    if (data_ != nullptr) ::munmap(data_, capacity_);
    data_ = std::exchange(o.data_, nullptr);
    size_ = std::exchange(o.size_, 0);
    capacity_ = std::exchange(o.capacity_, 0);
  }
  return *this;
}

ReplyText::~ReplyText() {
  if (data_ != nullptr) ::munmap(data_, capacity_);
}

void ReplyText::Append(const char* data, std::size_t n) {
  if (n == 0) return;
  if (n > capacity_ - size_) {
    if (n > SIZE_MAX / 4 - size_) throw std::bad_alloc();
    // Doubling keeps the moves of the mapping (page tables only, never the bytes) O(size).
    const std::size_t page = PageBytes();
    std::size_t want = std::max({size_ + n, capacity_ * 2, kFirstMapping});
    want = (want + page - 1) / page * page;
    void* p = data_ == nullptr ? ::mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                               : ::mremap(data_, capacity_, want, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<char*>(p);
    capacity_ = want;
  }
  std::memcpy(data_ + size_, data, n);
  size_ += n;
}

}  // namespace detail

ReplyBody::ReplyBody(std::string_view text) { text_.Append(text.data(), text.size()); }

ReplyBody& ReplyBody::operator=(ReplyBody&& o) noexcept {
  if (this != &o) {
    detail::GiveReplyBudget(std::exchange(share_, 0));
    text_ = std::move(o.text_);
    share_ = std::exchange(o.share_, 0);
  }
  return *this;
}

ReplyBody::~ReplyBody() { detail::GiveReplyBudget(share_); }

std::string ReplyBody::Release() && {
  std::string text(View());
  text_ = detail::ReplyText();
  detail::GiveReplyBudget(std::exchange(share_, 0));
  return text;
}

}  // namespace tessra
