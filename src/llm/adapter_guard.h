// The exception boundary of the provider adapters: whatever a call throws becomes a failure
// record whose error is the exception's message.
//
//   return guard_adapter([&] { return ChatResult::ok(client.send(...)); });
#pragma once

#include <exception>
#include <new>
#include <utility>

#include "llm/chat_result.h"
#include "llm/provider_reply.h"

namespace docextract::llm {

template <typename Body>
ChatResult guard_adapter(Body&& body) {
  try {
    return std::forward<Body>(body)();
  } catch (const std::bad_alloc&) {
    return ChatResult::fail("Недостаточно памяти для обработки запроса к модели");
  } catch (const std::exception& error) {
    return ChatResult::fail(reply_text(error.what()));
  } catch (...) {
    return ChatResult::fail("Неизвестная ошибка при обращении к модели");
  }
}

}  // namespace docextract::llm
