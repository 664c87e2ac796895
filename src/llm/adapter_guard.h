// The exception boundary of the provider adapters: whatever a call throws becomes a failure
// record whose error is the exception's message and whose kind tells what failed.
//
//   return guard_adapter([&] { return service::ChatResult::ok(client.send(...)); });
#pragma once

#include <exception>
#include <new>
#include <utility>

#include "llm/provider_failure.h"
#include "llm/provider_reply.h"
#include "service/chat_result.h"

namespace docextract::llm {

template <typename Body>
service::ChatResult guard_adapter(Body&& body) {
  try {
    return std::forward<Body>(body)();
  } catch (const std::bad_alloc&) {
    return service::ChatResult::fail("Недостаточно памяти для обработки запроса к модели");
  } catch (const std::exception& error) {
    return service::ChatResult::fail(reply_text(error.what()), failure_kind_of(error));
  } catch (...) {
    return service::ChatResult::fail("Неизвестная ошибка при обращении к модели");
  }
}

}  // namespace docextract::llm
