#include "intake/mupdf_context.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "text/unicode.h"

namespace docextract::intake {
namespace {

// MuPDF would print its warnings and errors on the console; the program prints nothing.
void discard_message(void*, const char*) {}

// Each block carries its size in a header in front of it; the header keeps malloc's alignment.
constexpr size_t kBlockHeader = 16;

void* budget_malloc(void* user, size_t size) {
  auto* budget = static_cast<MemoryBudget*>(user);
  if (size > budget->limit - budget->used) {
    ++budget->refusals;
    return nullptr;
  }
  void* block = std::malloc(size + kBlockHeader);
  if (block == nullptr) return nullptr;
  std::memcpy(block, &size, sizeof size);
  budget->used += size;
  return static_cast<char*>(block) + kBlockHeader;
}

void budget_free(void* user, void* pointer) {
  if (pointer == nullptr) return;
  char* block = static_cast<char*>(pointer) - kBlockHeader;
  size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  static_cast<MemoryBudget*>(user)->used -= size;
  std::free(block);
}

void* budget_realloc(void* user, void* pointer, size_t size) {
  if (pointer == nullptr) return budget_malloc(user, size);
  auto* budget = static_cast<MemoryBudget*>(user);
  char* block = static_cast<char*>(pointer) - kBlockHeader;
  size_t old_size = 0;
  std::memcpy(&old_size, block, sizeof old_size);
  if (size > old_size && size - old_size > budget->limit - budget->used) {
    ++budget->refusals;
    return nullptr;
  }
  void* grown = std::realloc(block, size + kBlockHeader);
  if (grown == nullptr) return nullptr;
  std::memcpy(grown, &size, sizeof size);
  budget->used = budget->used - old_size + size;
  return static_cast<char*>(grown) + kBlockHeader;
}

}  // namespace

void remember(fz_context* ctx, CaughtError* error) {
  error->failed = true;
  error->out_of_memory = fz_caught(ctx) == FZ_ERROR_MEMORY;
  std::snprintf(error->message, sizeof error->message, "%s", fz_caught_message(ctx));
}

MupdfContext::MupdfContext(size_t memory_budget, size_t store_bytes)
    : budget_{memory_budget, 0, 0},
      allowance_(memory_budget),
      allocator_{&budget_, budget_malloc, budget_realloc, budget_free},
      ctx_(fz_new_context(&allocator_, nullptr, store_bytes)) {
  if (ctx_ == nullptr) throw std::runtime_error("не удалось запустить MuPDF");
  fz_set_warning_callback(ctx_, discard_message, nullptr);
  fz_set_error_callback(ctx_, discard_message, nullptr);
}

MupdfContext::~MupdfContext() { fz_drop_context(ctx_); }

void MupdfContext::start_document(size_t allowance) {
  budget_.limit = budget_.used + allowance;
  budget_.refusals = 0;
  allowance_ = allowance;
}

std::string MupdfContext::cause(const CaughtError& error) const {
  if (error.out_of_memory && budget_.refusals > 0) {
    return "документ требует слишком много памяти (больше " +
           std::to_string(allowance_ / (1024 * 1024)) + " МБ)";
  }
  // The copy may have cut a multi-byte character short.
  std::string message = text::drop_invalid_utf8(error.message);
  if (message.empty()) message = "неизвестная ошибка MuPDF";
  return message;
}

}  // namespace docextract::intake
