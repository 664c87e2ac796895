#!/usr/bin/env python3
"""A stand-in model service for scripts/package-check.sh: answers the OpenAI Chat Completions
call on 127.0.0.1 with a JSON object that tells what the document reached it as (an image, or
text), so the check shows that each document was read and sent.

Usage: fake_openai.py PORT
"""
import json
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MAX_BODY = 64 << 20


def describe(request):
    """What the request's last user message carries: its image parts and its text."""
    message = request["messages"][-1]
    content = message.get("content")
    parts = content if isinstance(content, list) else [{"type": "text", "text": content or ""}]
    seen = {}
    for part in parts:
        if part.get("type") == "image_url":
            url = part["image_url"]["url"]
            seen["изображение"] = url.split(";", 1)[0].removeprefix("data:")
            seen["байт_base64"] = len(url.split(",", 1)[-1])
        elif part.get("type") == "text":
            text = " ".join(part.get("text", "").split())
            seen["символов_текста"] = len(text)
            seen["конец_текста"] = text[-70:]
    return seen


class Handler(BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        if not self.path.endswith("/chat/completions") or length > MAX_BODY:
            self.send_error(404)
            return
        request = json.loads(self.rfile.read(length))
        reply = {
            "id": "chatcmpl-check",
            "object": "chat.completion",
            "created": 0,
            "model": request.get("model", ""),
            "choices": [{
                "index": 0,
                "message": {"role": "assistant",
                            "content": json.dumps(describe(request), ensure_ascii=False)},
                "finish_reason": "stop",
            }],
            "usage": {"prompt_tokens": 1, "completion_tokens": 1, "total_tokens": 2},
        }
        body = json.dumps(reply).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()
