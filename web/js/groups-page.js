// The groups page: add, rename and delete groups, and pick each group's
// members from the endpoints.

import { h } from './dom.js';
import { t } from './i18n.js';

// 64 characters stay within the server's 256 bytes for a name, in any
// script (UTF-8 takes at most 4 bytes a character).
const NAME_LENGTH = 64;

// actions: add(name), rename(groupId, name), remove(groupId),
// setMember(groupId, devId, isMember). drafts keeps names being typed
// across the redraws that the server's listings cause.
export function renderGroupsPage(directory, actions, drafts) {
  const newName = h('input', {
    id: 'new-group-name',
    maxlength: NAME_LENGTH,
    placeholder: t('newGroup'),
    'aria-label': t('newGroup'),
    value: drafts.get('') ?? '',
    oninput: (event) => drafts.set('', event.target.value),
  });
  const addForm = h(
    'form',
    {
      class: 'row',
      id: 'add-group',
      onsubmit: (event) => {
        event.preventDefault();
        const name = newName.value.trim();
        if (name) {
          drafts.delete('');
          actions.add(name);
        }
      },
    },
    newName,
    h('button', { type: 'submit' }, t('addGroup')),
  );
  const groups = directory.sortedGroups();
  const list = groups.length
    ? groups.map((g) => groupCard(g, directory, actions, drafts))
    : h('p', { class: 'empty' }, t('noGroups'));
  return h('div', {}, addForm, h('div', { id: 'groups' }, list));
}

function groupCard(group, directory, actions, drafts) {
  const name = h('input', {
    class: 'group-name',
    maxlength: NAME_LENGTH,
    'aria-label': t('name'),
    value: drafts.get(group.groupId) ?? group.groupName,
    oninput: (event) => drafts.set(group.groupId, event.target.value),
  });
  const endpoints = directory.sortedEndpoints();
  const members = endpoints.length
    ? endpoints.map((e) =>
        h(
          'label',
          { class: 'member' },
          h('input', {
            type: 'checkbox',
            'data-member': e.devId,
            checked: group.members.includes(e.devId),
            onchange: (event) => actions.setMember(group.groupId, e.devId, event.target.checked),
          }),
          e.devName || e.devId,
        ),
      )
    : h('p', { class: 'empty' }, t('noMembers'));
  return h(
    'section',
    { class: 'group card', 'data-group-id': group.groupId },
    h(
      'form',
      {
        class: 'row',
        onsubmit: (event) => {
          event.preventDefault();
          const newName = name.value.trim();
          if (newName && newName !== group.groupName) {
            drafts.delete(group.groupId);
            actions.rename(group.groupId, newName);
          }
        },
      },
      name,
      h('button', { type: 'submit', class: 'rename' }, t('rename')),
      h(
        'button',
        {
          type: 'button',
          class: 'danger delete',
          onclick: () => {
            if (confirm(t('confirmDelete', { name: group.groupName }))) {
              actions.remove(group.groupId);
            }
          },
        },
        t('delete'),
      ),
    ),
    h('fieldset', { class: 'members' }, h('legend', {}, t('members')), members),
  );
}
