// What the snippet test takes from the page's code generator.
export * from '../../ui/src/model/codegen/index';
export { compactJson, decimalKey, readJson } from '../../ui/src/model/codegen/json';
export { javaUri } from '../../ui/src/model/codegen/javaHttpClient';
export { pythonUrl } from '../../ui/src/model/codegen/pythonRequests';
