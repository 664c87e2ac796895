// The API's description of itself: docs/openapi.json passes an OpenAPI 3.1 validator, every
// schema in it is a valid JSON Schema (draft 2020-12), the program serves the same bytes at
// /openapi.json, and what it really replies fits what the document says. Runs the program as a
// service (no window) on a free port, with a fake model provider.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {spawn} = require('node:child_process');
const {after, before, describe, test} = require('node:test');

const SwaggerParser = require('@apidevtools/swagger-parser');
const Ajv2020 = require('ajv/dist/2020');

const {FakeProvider, chatCompletion} = require('./support/fake_provider');
const {locateProgram, freePort, REPO} = require('./support/program');

const DOCUMENT_PATH = path.join(REPO, 'docs', 'openapi.json');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Every JSON schema of the document compiled by one validator: the component schemas under
// $defs (their references rewritten to point there), and `schemaOf(where)` for any other.
function schemaValidator(document) {
  const ajv = new Ajv2020({strict: true, allowUnionTypes: true, allErrors: true});
  const rewrite = (value) =>
    JSON.parse(JSON.stringify(value).replaceAll('"#/components/schemas/', '"urn:docextract:openapi#/$defs/'));
  ajv.addSchema({$id: 'urn:docextract:openapi', $defs: rewrite(document.components.schemas)});
  return {ajv, compile: (schema) => ajv.compile(rewrite(schema))};
}

// Every {"schema": …} member of the document (parameters, bodies, headers, replies).
function inlineSchemas(value, where = '', found = []) {
  if (value === null || typeof value !== 'object') return found;
  for (const [key, member] of Object.entries(value)) {
    if (key === 'schema' && member && typeof member === 'object') found.push([where, member]);
    else inlineSchemas(member, where + '/' + key, found);
  }
  return found;
}

// The program in the service mode on `port`, its settings sending model calls to `provider`.
async function startService(provider) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'docextract-openapi-'));
  fs.writeFileSync(path.join(root, 'ai_settings.json'),
                   JSON.stringify({ai_provider: 'lmstudio', ai_endpoint_lmstudio: provider.url + '/v1'}));
  const port = await freePort();
  const child = spawn(locateProgram(),
                      ['--serve', '--host', '127.0.0.1', '--port', String(port), '--base-dir', root],
                      {env: {...process.env, HOME: root,
                             DBUS_SESSION_BUS_ADDRESS: 'unix:path=' + path.join(root, 'no-bus')},
                       stdio: ['ignore', 'ignore', 'pipe']});
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const url = 'http://127.0.0.1:' + port;
  for (const deadline = Date.now() + 30000; ; await sleep(100)) {
    if (child.exitCode !== null) throw new Error('the service ended at start:\n' + stderr);
    if (Date.now() > deadline) throw new Error('the service did not answer within 30 s:\n' + stderr);
    const health = await fetch(url + '/healthz').catch(() => null);
    if (health && health.status === 200) break;
  }
  return {
    url,
    async stop() {
      child.kill('SIGTERM');
      await exited;
      fs.rmSync(root, {recursive: true, force: true});
    },
  };
}

describe('описание API (OpenAPI)', () => {
  const text = fs.readFileSync(DOCUMENT_PATH, 'utf8');
  const document = JSON.parse(text);
  let provider;
  let service;

  before(async () => {
    provider = await (new FakeProvider()).start();
    service = await startService(provider);
  });

  after(async () => {
    if (service) await service.stop();
    if (provider) await provider.close();
  });

  test('docs/openapi.json passes the OpenAPI 3.1 validator', async () => {
    assert.equal(document.openapi, '3.1.0');
    // The validator dereferences the object it gets: a copy keeps `document` as written.
    await SwaggerParser.validate(structuredClone(document));
  });

  test('a document the validator must refuse is refused', async () => {
    const broken = structuredClone(document);
    broken.paths['/api/extract_passport'].post.responses['200'] = {content: {}};  // no description
    await assert.rejects(SwaggerParser.validate(broken));
  });

  test('every schema in it is a valid JSON Schema 2020-12', () => {
    const {compile} = schemaValidator(document);
    const schemas = inlineSchemas({paths: document.paths, components: {...document.components, schemas: {}}});
    assert.ok(schemas.length > 20, 'schemas found: ' + schemas.length);
    for (const [where, schema] of schemas) {
      assert.doesNotThrow(() => compile(schema), where);
    }
  });

  test('the program serves the same bytes at /openapi.json', async () => {
    const reply = await fetch(service.url + '/openapi.json');
    assert.equal(reply.status, 200);
    assert.equal(reply.headers.get('content-type'), 'application/json');
    assert.equal(await reply.text(), text);
  });

  test('the replies the program sends fit the document', async () => {
    const {compile} = schemaValidator(document);
    const operation = document.paths['/api/extract_passport'].post;
    const reply200 = compile(operation.responses['200'].content['application/json'].schema);
    const failure = compile({$ref: '#/components/schemas/Failure'});
    const upload = () => {
      const form = new FormData();
      form.append('file', new Blob(['Паспорт гражданина Российской Федерации']), 'passport.txt');
      return form;
    };
    const fits = async (response, validate, status) => {
      assert.equal(response.status, status);
      const body = await response.json();
      assert.ok(validate(body), JSON.stringify(validate.errors) + ' ' + JSON.stringify(body));
      return body;
    };

    // A model that leaves keys out and adds one of its own.
    provider.reply(chatCompletion(JSON.stringify({ФИО: 'Иванов Иван Иванович',
                                                  Номер_паспорта: '4509 123456',
                                                  Пол: 'муж.'})));
    const read = await fits(await fetch(service.url + '/api/extract_passport?checks=1&pages=2',
                                        {method: 'POST', body: upload()}), reply200, 200);
    assert.equal(read.success, true);
    assert.deepEqual(read.pages, {read: 1, total: 1});
    assert.ok(Array.isArray(read.checks));

    // Nothing the model answered holds JSON: {}.
    provider.reply(chatCompletion('Не могу прочитать документ.'));
    const empty = await fits(await fetch(service.url + '/api/extract_passport',
                                         {method: 'POST', body: upload()}), reply200, 200);
    assert.deepEqual(empty.data, {});

    // The provider refuses: the failure record, still with status 200.
    provider.reply({status: 401, body: {error: {message: 'bad key'}}});
    const refused = await fits(await fetch(service.url + '/api/extract_passport',
                                           {method: 'POST', body: upload()}), reply200, 200);
    assert.equal(refused.success, false);

    assert.ok('400' in operation.responses);
    await fits(await fetch(service.url + '/api/extract_passport', {method: 'POST'}), failure, 400);
    await fits(await fetch(service.url + '/api/extract_passport?pages=21',
                           {method: 'POST', body: upload()}), failure, 400);
  });
});
