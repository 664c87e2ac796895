// A stand-in model provider: a real HTTP server on 127.0.0.1 speaking the OpenAI Chat
// Completions format. Tests queue the replies; every request is recorded.
'use strict';

const http = require('node:http');

function chatCompletion(content) {
  return {
    status: 200,
    body: {
      id: 'chatcmpl-test',
      object: 'chat.completion',
      choices: [{index: 0, message: {role: 'assistant', content}, finish_reason: 'stop'}],
    },
  };
}

class FakeProvider {
  constructor() {
    this.requests = [];
    this.replies = [];
    this.aborted = 0;
    this.server = http.createServer((request, response) => {
      const chunks = [];
      request.on('data', (chunk) => chunks.push(chunk));
      request.on('end', () => {
        const body = Buffer.concat(chunks).toString('utf8');
        let json = null;
        try { json = JSON.parse(body); } catch (e) { /* recorded as text */ }
        this.requests.push({method: request.method, url: request.url, body, json});
        const reply = this.replies.length > 1 ? this.replies.shift() : this.replies[0];
        const {status, body: replyBody, delay = 0} =
          reply || {status: 500, body: {error: 'no reply queued'}};
        const timer = setTimeout(() => {
          response.writeHead(status, {'Content-Type': 'application/json'});
          response.end(JSON.stringify(replyBody));
        }, delay);
        // A client that gives up before the reply (an aborted model call) is counted.
        response.on('close', () => {
          if (response.writableFinished) return;
          clearTimeout(timer);
          this.aborted += 1;
        });
      });
    });
  }

  async start() {
    await new Promise((resolve) => this.server.listen(0, '127.0.0.1', resolve));
    return this;
  }

  get url() { return 'http://127.0.0.1:' + this.server.address().port; }

  // Replies in order ({status, body, delay}); the last one repeats.
  reply(...replies) { this.replies = replies; }

  // The text of the single user message of request `index`.
  prompt(index) {
    const content = this.requests[index].json.messages[0].content;
    return Array.isArray(content) ? content.find((part) => part.type === 'text').text : content;
  }

  close() {
    this.server.closeAllConnections();
    return new Promise((resolve) => this.server.close(resolve));
  }
}

module.exports = {FakeProvider, chatCompletion};
