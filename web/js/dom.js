// A small helper for building elements: h('td', {class: 'x'}, 'text', child).
// Properties starting with "on" become listeners; others attributes, except
// where a DOM property is meant (value, checked, disabled).

const PROPERTIES = new Set(['value', 'checked', 'disabled', 'hidden', 'textContent']);

export function h(tag, props = {}, ...children) {
  const element = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (value === undefined || value === null || value === false) {
      continue;
    }
    if (key.startsWith('on')) {
      element.addEventListener(key.slice(2), value);
    } else if (PROPERTIES.has(key)) {
      element[key] = value;
    } else {
      element.setAttribute(key, value === true ? '' : String(value));
    }
  }
  element.append(...children.flat().filter((c) => c !== null && c !== undefined && c !== false));
  return element;
}
