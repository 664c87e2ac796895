#include "app/page_server.h"

namespace docextract::app {

const std::string& bridge_script() {
  static const std::string script =
      R"JS(// Calls into the program: docextract.call(name, args) -> Promise of the JSON result.
// Calls are sent one after another, in the order they were made.
(function () {
  'use strict';
  var KEY = 'docextract-token';
  var found = /(?:^#|&)token=([0-9a-f]{32})(?:&|$)/.exec(location.hash);
  if (found) {
    sessionStorage.setItem(KEY, found[1]);
    history.replaceState(null, '', location.pathname + location.search);
  }
  var token = sessionStorage.getItem(KEY) || '';
  var queue = Promise.resolve();

  function send(name, args) {
    return fetch('/bridge/' + encodeURIComponent(name), {
      method: 'POST',
      headers: {'Content-Type': 'application/json', 'X-Docextract-Token': token},
      body: JSON.stringify(args || {}),
      cache: 'no-store',
      credentials: 'omit'
    }).then(function (response) {
      return response.json().catch(function () {
        return {success: false,
                error: 'Программа ответила непонятно (HTTP ' + response.status + ')'};
      });
    }, function (error) {
      return {success: false, error: 'Нет связи с программой: ' + error.message};
    });
  }

  window.docextract = {
    call: function (name, args) {
      var result = queue.then(function () { return send(name, args); });
      queue = result.catch(function () {});
      return result;
    }
  };
})();
)JS";
  return script;
}

}  // namespace docextract::app
