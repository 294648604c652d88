// The values list: one mode's variables, grouped, each edited in its units. A section of
// a filter has its design's fields beside its text. The list tells the page of an edit
// through onEdit(name, value, base) and of Enter through onApply(); it keeps which groups
// are open across loads, so a save does not fold the group just edited.
"use strict";

const values = (() => {
  const rows = new Map();     // name -> {variable, row, show(value), update(answer)}
  const open = new Set(["Equaliser", "MBDRC"]);
  let designTypes = [];
  let handlers = { onEdit() {}, onApply() {} };

  // What a number of each encoding means, shown after its field: the units format writes
  // levels with "dB" and the other encodings need none.
  const UNITS = {
    fraction: ["fraction", "24 fraction bits: 1 is stored as 0x01000000"],
    pair64: ["fraction", "a 64-bit word pair with 24 fraction bits: 1 is stored as 0x01000000"],
  };

  // A text input wide enough for its text where the row allows: a design's text is never cut.
  function fitWidth(input) {
    input.style.minWidth = `min(${Math.max(input.value.length + 2, 8)}ch, 100%)`;
  }

  // A design's field as wide as its number, at least as wide as it was made.
  function fitSize(input) {
    if (!input.dataset.size) input.dataset.size = `${input.size}`;
    input.size = Math.max(Number(input.dataset.size), input.value.length + 1);
  }

  // The text form of a design from the page's fields: the units format's own syntax.
  function designText(type, fields) {
    let text = type.type;
    if (type.frequency) text += ` ${fields.frequency.value.trim()} Hz`;
    if (type.gain) {
      const gain = fields.gain.value.trim();
      text += ` ${gain.startsWith("-") || gain.startsWith("+") ? gain : `+${gain}`} dB`;
    }
    if (!type.q) return text;
    return `${text} ${type.slope && fields.shape.value === "slope" ? "slope" : "Q"} ${fields.q.value.trim()}`;
  }

  // The fields of one section's design (type, f, gain, Q or slope), kept beside its text:
  // a field edited rewrites the text; "coefficients" leaves the text as it is.
  function designFields(text, design, onEdit) {
    const wrap = document.createElement("span");
    wrap.className = "design";
    const type = document.createElement("select");
    type.className = "design-type";
    for (const name of ["coefficients", ...designTypes.map((t) => t.type)]) {
      const option = document.createElement("option");
      option.value = option.textContent = name;
      type.appendChild(option);
    }
    const field = (name, unit, size) => {
      const label = document.createElement("label");
      label.className = `design-field ${name}`;
      const input = document.createElement("input");
      input.type = "text";
      input.size = size;
      input.dataset.field = name;
      label.append(input, unit ? `\u00a0${unit}` : "");
      return { label, input };
    };
    const frequency = field("frequency", "Hz", 5);
    const gain = field("gain", "dB", 3);
    const shape = document.createElement("select");
    shape.className = "design-shape";
    for (const name of ["Q", "slope"]) {
      const option = document.createElement("option");
      option.value = name === "Q" ? "q" : "slope";
      option.textContent = name;
      shape.appendChild(option);
    }
    const q = field("q", "", 4);
    const qLabel = document.createElement("span");
    qLabel.textContent = "Q";
    q.label.prepend(qLabel, "\u00a0");
    const fields = { frequency: frequency.input, gain: gain.input, q: q.input, shape };
    wrap.append(type, frequency.label, gain.label, shape, q.label);

    const typeOf = () => designTypes.find((t) => t.type === type.value);
    const layout = () => {
      const t = typeOf();
      frequency.label.hidden = !t || !t.frequency;
      gain.label.hidden = !t || !t.gain;
      shape.hidden = !t || !t.slope;
      qLabel.hidden = !t || t.slope;
      q.label.hidden = !t || !t.q;
    };
    const numbers = [frequency.input, gain.input, q.input];
    // Each number as it stood in the design last in force: an emptied field shows it again
    // once left.
    const kept = new Map();
    const keep = () => {
      for (const input of numbers) {
        kept.set(input, input.value);
        input.classList.remove("incomplete");
      }
    };
    const fill = (d) => {
      type.value = d ? d.type : "coefficients";
      if (d && d.frequency > 0) {
        frequency.input.value = `${d.frequency}`;
        shape.value = d.slope > 0 ? "slope" : "q";
        q.input.value = `${d.slope > 0 ? d.slope : d.q}`;
      }
      if (d && d.type !== "flat") gain.input.value = `${d.gain}`;
      for (const input of numbers) fitSize(input);
      keep();
      layout();
    };
    fill(design);
    const edited = () => {
      const t = typeOf();
      if (!t) return;
      layout();
      // An emptied field is an edit not yet made, not a value: the text, and so the
      // section, keep the design in force until a number is typed.
      const empty = numbers.filter((input) => !input.closest("[hidden]") && !input.value.trim());
      for (const input of numbers) input.classList.toggle("incomplete", empty.includes(input));
      if (t.type !== "flat" && empty.length) return;
      text.value = designText(t, fields);
      fitWidth(text);
      keep();
      onEdit();
    };
    type.addEventListener("change", () => {
      // A type picked is a whole design: a field left empty takes its number in force, and
      // a section written as coefficients, which has none, starts from a neutral design.
      const neutral = new Map([[frequency.input, "1000"], [gain.input, "0"], [q.input, "0.7071"]]);
      for (const input of numbers) {
        if (!input.value.trim()) input.value = kept.get(input) || neutral.get(input);
      }
      edited();
    });
    shape.addEventListener("change", edited);
    for (const input of numbers) {
      input.addEventListener("input", () => { fitSize(input); edited(); });
      input.addEventListener("blur", () => {
        if (input.value.trim()) return;
        input.value = kept.get(input);
        input.classList.remove("incomplete");
        fitSize(input);
      });
    }
    return { wrap, fill, owns: (node) => wrap.contains(node) };
  }

  // The inputs of one variable: one for the whole value, or one per filter section, each
  // section with its design's fields.
  function inputsFor(variable, row) {
    const td = document.createElement("td");
    td.className = "inputs";
    row.appendChild(td);
    const parts = variable.sections || [variable.value];
    const texts = [];
    const designs = [];
    const onEdit = () => {
      handlers.onEdit(variable.name, texts.map((i) => i.value).join("; "), variable.value);
    };
    parts.forEach((part, k) => {
      const line = document.createElement("div");
      line.className = "part";
      const input = document.createElement("input");
      input.type = "text";
      input.value = part;
      input.spellcheck = false;
      input.className = "value";
      input.dataset.variable = variable.name;
      input.addEventListener("input", () => { fitWidth(input); onEdit(); });
      fitWidth(input);
      texts.push(input);
      if (variable.sections) {
        const number = variable.first_section + k;
        const label = document.createElement("span");
        label.className = "part-label";
        label.textContent = variable.count > 5 ? `${variable.name.startsWith("EQ_") ? "band" : "section"}\u00a0${number}` : "";
        input.dataset.section = `${number}`;
        line.dataset.section = `${number}`;
        const design = designFields(input, variable.designs[k], onEdit);
        designs.push(design);
        line.append(label, design.wrap, input);
      } else {
        line.append(input);
        const unit = UNITS[variable.encoding];
        if (unit) {
          const tag = document.createElement("span");
          tag.className = "unit";
          tag.textContent = unit[0];
          tag.title = unit[1];
          line.append(tag);
        }
      }
      td.appendChild(line);
    });
    const stored = document.createElement("div");
    stored.className = "stored";
    td.appendChild(stored);
    // The value shown in the fields: an edit, or the file's own (undo, redo, a drop).
    const show = (value) => {
      const sections = variable.sections ? value.split("; ") : [value];
      texts.forEach((input, k) => { input.value = sections[k] === undefined ? "" : sections[k]; fitWidth(input); });
      if (value === variable.value) {
        designs.forEach((design, k) => design.fill(variable.designs[k]));
        stored.textContent = "";
      }
      row.classList.toggle("edited", edits.has(variable.name));
    };
    // After a preview: the stored value, and the design fields of sections typed as text.
    const update = (answer) => {
      stored.textContent = answer.value === edits.all[variable.name] ? "" : `stored as ${answer.value}`;
      designs.forEach((design, k) => {
        if (!design.owns(document.activeElement)) design.fill(answer.designs[k]);
      });
    };
    rows.set(variable.name, { variable, row, show, update });
  }

  function render(groups, types, on) {
    designTypes = types;
    handlers = on;
    rows.clear();
    const root = document.getElementById("values");
    root.replaceChildren();
    for (const group of groups) {
      const details = document.createElement("details");
      details.open = open.has(group.name);
      details.dataset.group = group.name;
      details.addEventListener("toggle", () => {
        if (details.open) open.add(group.name);
        else open.delete(group.name);
      });
      const summary = document.createElement("summary");
      summary.textContent = `${group.name} (${group.variables.length})`;
      details.appendChild(summary);
      const table = document.createElement("table");
      table.className = "values";
      for (const variable of group.variables) {
        const row = table.insertRow();
        row.dataset.variable = variable.name;
        const name = panels.cell(row, variable.name, "name");
        name.title = `${variable.encoding}, ${variable.count} ${variable.count === 1 ? "word" : "words"}`;
        inputsFor(variable, row);
        const where = panels.cell(row, variable.line ? `line\u00a0${variable.line}` : "default", "where");
        if (variable.findings) {
          row.classList.add("has-finding");
          for (const text of variable.findings) {
            const finding = document.createElement("div");
            finding.className = "finding";
            finding.textContent = text;
            where.appendChild(finding);
          }
        }
      }
      details.appendChild(table);
      root.appendChild(details);
    }
  }

  // Enter in a field applies it: a preview at once, and the next typing a new undo step.
  document.getElementById("values").addEventListener("keydown", (event) => {
    if (event.key === "Enter" && event.target.tagName === "INPUT") {
      event.preventDefault();
      handlers.onApply();
    }
  });

  // Each edited variable's fields show its edit, and its group opens.
  function showEdits(all) {
    for (const [name, value] of Object.entries(all)) {
      const entry = rows.get(name);
      if (!entry) continue;
      entry.show(value);
      const details = entry.row.closest("details");
      if (details) details.open = true;
    }
  }

  return {
    render,
    showEdits,
    // The fields of name show value (an edit, or the file's value when value is undefined).
    show(name, value) {
      const entry = rows.get(name);
      if (entry) entry.show(value === undefined ? entry.variable.value : value);
    },
    update(name, answer) {
      const entry = rows.get(name);
      if (entry) entry.update(answer);
    },
    fileValue(name) {
      const entry = rows.get(name);
      return entry ? entry.variable.value : undefined;
    },
    markInvalid(name) {
      for (const row of document.querySelectorAll("tr.invalid")) row.classList.remove("invalid");
      const entry = name ? rows.get(name) : null;
      if (entry) entry.row.classList.add("invalid");
    },
    markEdited() {
      for (const { variable, row } of rows.values()) row.classList.toggle("edited", edits.has(variable.name));
    },
  };
})();
